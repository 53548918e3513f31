#include "Engine/FileBeneath.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// The kernel refuses with EAGAIN when a rename elsewhere raced its walk; another try is then the answer.
constexpr int KERNEL_WALK_TRIES = 16;

const unsigned long long BENEATH_RESOLUTION = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// 0 not yet asked, 1 the kernel resolves beneath a directory, 2 it cannot here.
std::atomic<int> g_iKernelWalk{0};

long CallOpenAt2(int iDirectory, const char* szName, int iFlags, mode_t Mode)
{
	open_how How;
	memset(&How, 0, sizeof(How));
	How.flags = static_cast<unsigned long long>(iFlags | O_CLOEXEC);
	// The call refuses a mode with flags that create nothing.
	How.mode = (iFlags & O_CREAT) ? Mode : 0;
	How.resolve = BENEATH_RESOLUTION;
	return syscall(SYS_openat2, iDirectory, szName, &How, sizeof(How));
}

// One component of a name: where it starts in the name and how long it is.
struct tComponent
{
	size_t m_Start;
	size_t m_Length;
};

// The components of a name without empty and "." ones; bTrailingSlash tells whether the name ends in "/", which
// asks for a directory.
std::vector<tComponent> SplitName(const std::string& Name, bool& bTrailingSlash)
{
	std::vector<tComponent> Components;
	size_t Start = 0;
	while (Start < Name.size())
	{
		size_t End = Name.find('/', Start);
		if (End == std::string::npos)
			End = Name.size();
		const size_t Length = End - Start;
		if (Length > 0 && !(Length == 1 && Name[Start] == '.'))
			Components.push_back({Start, Length});
		Start = End + 1;
	}
	bTrailingSlash = !Name.empty() && Name.back() == '/' && !Components.empty();
	return Components;
}

// The name without its leading "/": names are always taken beneath the directory.
std::string RelativeName(const char* szName)
{
	if (!szName)
		return std::string();
	while (*szName == '/')
		++szName;
	return szName;
}

int Refuse(std::string* pLink, const std::string& Part)
{
	if (pLink)
		*pLink = Part;
	errno = EXDEV;
	return -1;
}

// After the kernel refused a name for leading out: the shortest leading part it refuses as well is the link (or
// "..") that leads out.
void FindLeavingPart(int iDirectory, const std::string& Name, std::string* pLink)
{
	if (!pLink)
		return;
	bool bTrailingSlash = false;
	for (const tComponent& Component : SplitName(Name, bTrailingSlash))
	{
		const std::string Part = Name.substr(0, Component.m_Start + Component.m_Length);
		const long lResult = CallOpenAt2(iDirectory, Part.c_str(), O_PATH, 0);
		if (lResult >= 0)
		{
			close(static_cast<int>(lResult));
			continue;
		}
		if (errno == EXDEV)
		{
			*pLink = Part;
			return;
		}
		break;
	}
	*pLink = Name;
}

int OpenWithKernel(int iDirectory, const std::string& Name, int iFlags, mode_t Mode, std::string* pLink)
{
	const char* szName = Name.empty() ? "." : Name.c_str();
	for (int iTry = 0; iTry < KERNEL_WALK_TRIES; iTry++)
	{
		const long lResult = CallOpenAt2(iDirectory, szName, iFlags, Mode);
		if (lResult >= 0)
			return static_cast<int>(lResult);
		if (errno == EXDEV)
		{
			FindLeavingPart(iDirectory, Name, pLink);
			errno = EXDEV;
			return -1;
		}
		if (errno != EAGAIN)
			return -1;
	}
	return -1;
}

// Whether the entry of that name in the directory is a symbolic link (looked at without following it).
bool IsLink(int iDirectory, const char* szName)
{
	struct stat Status;
	return fstatat(iDirectory, szName, &Status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(Status.st_mode);
}

int OpenByComponents(int iDirectory, const std::string& Name, int iFlags, mode_t Mode, std::string* pLink)
{
	bool bTrailingSlash = false;
	const std::vector<tComponent> Components = SplitName(Name, bTrailingSlash);
	CDescriptor Held;
	int iCurrent = iDirectory;
	for (size_t i = 0; i < Components.size(); i++)
	{
		const std::string Component = Name.substr(Components[i].m_Start, Components[i].m_Length);
		const std::string Part = Name.substr(0, Components[i].m_Start + Components[i].m_Length);
		if (Component == "..")
			return Refuse(pLink, Part);
		const bool bLast = i + 1 == Components.size() && !bTrailingSlash;
		if (!bLast)
		{
			const int iNext = openat(iCurrent, Component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (iNext < 0)
			{
				const int iError = errno;
				if ((iError == ENOTDIR || iError == ELOOP) && IsLink(iCurrent, Component.c_str()))
					return Refuse(pLink, Part);
				errno = iError;
				return -1;
			}
			Held = CDescriptor(iNext);
			iCurrent = iNext;
			continue;
		}
		const int iFile = openat(iCurrent, Component.c_str(), iFlags | O_NOFOLLOW | O_CLOEXEC, Mode);
		if (iFile < 0)
		{
			const int iError = errno;
			if (iError == ELOOP || ((iError == ENOTDIR || iError == EEXIST) && IsLink(iCurrent, Component.c_str())))
				return Refuse(pLink, Part);
			errno = iError;
			return -1;
		}
		// O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
		struct stat Status;
		if ((iFlags & O_PATH) && fstat(iFile, &Status) == 0 && S_ISLNK(Status.st_mode))
		{
			close(iFile);
			return Refuse(pLink, Part);
		}
		return iFile;
	}
	// No component, or one that must be a directory: the directory reached is what is opened.
	return openat(iCurrent, ".", iFlags | O_CLOEXEC, Mode);
}

bool UseKernel(FileBeneath::eWalk eHow)
{
	return eHow == FileBeneath::WALK_KERNEL || (eHow == FileBeneath::WALK_DEFAULT && FileBeneath::HasKernelWalk());
}
}

CDescriptor& CDescriptor::operator=(CDescriptor&& Other) noexcept
{
	if (this != &Other)
	{
		Close();
		m_iDescriptor = Other.Release();
	}
	return *this;
}

int CDescriptor::Release()
{
	const int iDescriptor = m_iDescriptor;
	m_iDescriptor = -1;
	return iDescriptor;
}

void CDescriptor::Close()
{
	if (m_iDescriptor >= 0)
		close(m_iDescriptor);
	m_iDescriptor = -1;
}

namespace FileBeneath
{
bool HasKernelWalk()
{
	int iKnown = g_iKernelWalk.load();
	if (iKnown != 0)
		return iKnown == 1;
	CDescriptor Root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
	const long lResult = CallOpenAt2(Root.IsOpen() ? Root.Get() : AT_FDCWD, ".", O_PATH, 0);
	// A kernel without the call says ENOSYS; a filter that forbids it usually says EPERM. Any other answer comes
	// from a kernel that resolved the name.
	bool bAvailable = lResult >= 0;
	if (lResult >= 0)
		close(static_cast<int>(lResult));
	else
		bAvailable = errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL;
	g_iKernelWalk.store(bAvailable ? 1 : 2);
	return bAvailable;
}

CDescriptor OpenDirectory(const char* szPath)
{
	if (!szPath || !*szPath)
	{
		errno = ENOENT;
		return CDescriptor();
	}
	return CDescriptor(open(szPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int Open(int iDirectory, const char* szName, int iFlags, mode_t Mode, std::string* pLink, eWalk eHow)
{
	if (iDirectory < 0)
	{
		errno = EBADF;
		return -1;
	}
	const std::string Name = RelativeName(szName);
	if (UseKernel(eHow))
		return OpenWithKernel(iDirectory, Name, iFlags, Mode, pLink);
	return OpenByComponents(iDirectory, Name, iFlags, Mode, pLink);
}

bool MakeParents(int iDirectory, const char* szName, std::string* pLink, eWalk eHow)
{
	const std::string Name = RelativeName(szName);
	bool bTrailingSlash = false;
	const std::vector<tComponent> Components = SplitName(Name, bTrailingSlash);
	CDescriptor Parent;
	for (size_t i = 0; i + 1 < Components.size(); i++)
	{
		// Each directory is looked for by its whole leading part, so a link inside that the walk may follow takes
		// it where it points, and one that leads out stops it.
		const std::string Part = Name.substr(0, Components[i].m_Start + Components[i].m_Length);
		int iFound = Open(iDirectory, Part.c_str(), O_PATH | O_DIRECTORY, 0, pLink, eHow);
		if (iFound < 0 && errno == ENOENT)
		{
			const std::string Component = Name.substr(Components[i].m_Start, Components[i].m_Length);
			if (mkdirat(Parent.IsOpen() ? Parent.Get() : iDirectory, Component.c_str(), 0755) != 0 && errno != EEXIST)
				return false;
			iFound = Open(iDirectory, Part.c_str(), O_PATH | O_DIRECTORY, 0, pLink, eHow);
		}
		if (iFound < 0)
			return false;
		Parent = CDescriptor(iFound);
	}
	return true;
}
}
