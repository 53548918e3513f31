/*
 * Serves game paths from a list of mounts, each a CVirtualFileMgr asked in the order it was
 * mounted. CFileSystem gives every path exactly one leading "/" and hands it to each mount until
 * one answers. CMountedPath maps such paths onto a host directory. Its Beneath calls open the
 * joined folder as a descriptor and resolve the rest through FileBeneath, so a link that leads out
 * is refused and named through pLink. The base manager's Beneath calls only refuse ".." components
 * and join the strings. Enumerate merges the listings of all mounts, and the first mount to report
 * a name wins.
 */
#include "Engine/FileSystem.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
// A path that climbs out of the directory it is resolved in ("a/../../etc") is never served.
bool ClimbsOut(const char* szPath)
{
	// Components split at both '/' and '\\'. Any component that is exactly ".." counts, so "a/.."
	// is refused as well, while "..." or "..x" passes.
	const char* p = szPath;
	while (*p)
	{
		const char* pEnd = p;
		while (*pEnd && *pEnd != '/' && *pEnd != '\\')
			++pEnd;
		if (pEnd - p == 2 && p[0] == '.' && p[1] == '.')
			return true;
		// Steps past the separator, or stays on the terminating NUL so the loop ends.
		p = *pEnd ? pEnd + 1 : pEnd;
	}
	return false;
}

// The path as every mount receives it: exactly one leading "/".
std::string MountPath(const char* szPath)
{
	// Null and "" both become "/". "data/a.txt" and "/data/a.txt" both become "/data/a.txt",
	// because only one leading slash is dropped.
	if (!szPath)
		szPath = "";
	if (*szPath == '/')
		++szPath;
	return std::string("/") + szPath;
}

// A path below a folder, for managers that have no links to keep a path from following.
std::string JoinBeneath(const char* szFolder, const char* szPath)
{
	std::string Path = szFolder ? szFolder : "";
	if (!szPath)
		return Path;
	// Example: folder "/res" and path "//a.txt" give "/res/a.txt". A null path gives the folder
	// itself, and an empty path gives it without a slash.
	while (*szPath == '/')
		++szPath;
	if (*szPath && (Path.empty() || (Path.back() != '/' && Path.back() != '\\')))
		Path += '/';
	return Path + szPath;
}

// Whether a descriptor names a directory or a regular file the caller asked about.
bool IsKindAskedFor(int iDescriptor, bool bFile, bool bDirectory)
{
	// Only directories and regular files can match; a fifo, socket or device always answers false.
	struct stat Info;
	if (fstat(iDescriptor, &Info) != 0)
		return false;
	if (S_ISDIR(Info.st_mode))
		return bDirectory;
	return S_ISREG(Info.st_mode) && bFile;
}

// Carries the caller's callback through MergeEntry's void* parameter. m_Seen keeps every name
// already handed on, across all mounts.
struct tMergeState
{
	EnumerateCallback m_pCallback;
	void* m_pUserData;
	const char* m_szPath;
	std::unordered_set<std::string> m_Seen;
};

bool MergeEntry(const tDirectoryEntry& Entry, void* pUserData)
{
	tMergeState* pState = static_cast<tMergeState*>(pUserData);
	// A name an earlier mount already reported is skipped. Returning true keeps the enumeration
	// going.
	if (!pState->m_Seen.insert(Entry.m_szName).second)
		return true;
	tDirectoryEntry Merged = Entry;
	// The entry names the path the caller asked for, not the host directory the mount listed.
	Merged.m_szPath = pState->m_szPath;
	return pState->m_pCallback(Merged, pState->m_pUserData);
}
}

// These managers fill in no link, so AskBeneath records an empty one for them.
Stream* CVirtualFileMgr::OpenBeneath(const char* szFolder, const char* szPath, bool bWrite, std::string*)
{
	if (!szPath || ClimbsOut(szPath))
		return nullptr;
	return Open(JoinBeneath(szFolder, szPath).c_str(), bWrite);
}

Stream* CVirtualFileMgr::CreateBeneath(const char* szFolder, const char* szPath, std::string*)
{
	if (!szPath || ClimbsOut(szPath))
		return nullptr;
	return Create(JoinBeneath(szFolder, szPath).c_str());
}

bool CVirtualFileMgr::ExistsBeneath(
	const char* szFolder, const char* szPath, bool bFile, bool bDirectory, std::string*)
{
	if (!szPath || ClimbsOut(szPath))
		return false;
	return Exists(JoinBeneath(szFolder, szPath).c_str(), bFile, bDirectory);
}

CMountedPath::CMountedPath(const char* szDirectory) :
	m_Directory(szDirectory ? szDirectory : "")
{
}

// With no directory the path stays as given, leading "/" included. Example: directory "/srv/game"
// and path "/maps/a.nut" give "/srv/game/maps/a.nut"; "/" gives "/srv/game".
bool CMountedPath::JoinPath(const char* szPath, std::string& Result) const
{
	if (!szPath)
		szPath = "";
	if (ClimbsOut(szPath))
		return false;
	if (m_Directory.empty())
	{
		Result = szPath;
		return true;
	}
	if (*szPath == '/')
		++szPath;
	Result = m_Directory;
	if (*szPath)
	{
		char cLast = Result.back();
		if (cLast != '/' && cLast != '\\')
			Result += '/';
		Result += szPath;
	}
	return true;
}

Stream* CMountedPath::Open(const char* szPath, bool bWrite)
{
	std::string Path;
	if (!JoinPath(szPath, Path))
		return nullptr;
	return CStandardStream::Open(Path.c_str(), bWrite ? "r+b" : "rb");
}

Stream* CMountedPath::Create(const char* szPath)
{
	std::string Path;
	if (!JoinPath(szPath, Path))
		return nullptr;
	return CFileMgr::Create(Path.c_str());
}

bool CMountedPath::Exists(const char* szPath, bool bFile, bool bDirectory)
{
	std::string Path;
	if (!JoinPath(szPath, Path))
		return false;
	return CFileMgr::Exists(Path.c_str(), bFile, bDirectory);
}

// Only the folder part is joined as text. szPath is resolved below it by FileBeneath, starting at
// this descriptor.
CDescriptor CMountedPath::OpenFolder(const char* szFolder, const char* szPath) const
{
	std::string Folder;
	if (!szPath || ClimbsOut(szPath) || !JoinPath(szFolder, Folder))
		return CDescriptor();
	return FileBeneath::OpenDirectory(Folder.c_str());
}

Stream* CMountedPath::OpenBeneath(const char* szFolder, const char* szPath, bool bWrite, std::string* pLink)
{
	CDescriptor Folder = OpenFolder(szFolder, szPath);
	if (!Folder.IsOpen())
		return nullptr;
	// Without O_NONBLOCK a fifo would hold the thread until someone writes to it; it is refused right after.
	const int iFile = FileBeneath::Open(Folder.Get(), szPath, (bWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK, 0, pLink);
	if (iFile < 0)
		return nullptr;
	return CStandardStream::Adopt(iFile, bWrite ? "r+b" : "rb");
}

Stream* CMountedPath::CreateBeneath(const char* szFolder, const char* szPath, std::string* pLink)
{
	CDescriptor Folder = OpenFolder(szFolder, szPath);
	// O_CREAT makes only the last component, so the missing directories above it are created
	// first, with the same link checks.
	if (!Folder.IsOpen() || !FileBeneath::MakeParents(Folder.Get(), szPath, pLink))
		return nullptr;
	const int iFile =
		FileBeneath::Open(Folder.Get(), szPath, O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, pLink);
	if (iFile < 0)
		return nullptr;
	// The file is already emptied by O_TRUNC, so the mode only sets how the stream reads and
	// writes.
	return CStandardStream::Adopt(iFile, "wb+");
}

bool CMountedPath::ExistsBeneath(
	const char* szFolder, const char* szPath, bool bFile, bool bDirectory, std::string* pLink)
{
	CDescriptor Folder = OpenFolder(szFolder, szPath);
	if (!Folder.IsOpen())
		return false;
	// O_PATH needs no read permission; the kind is then read from the descriptor.
	CDescriptor Found(FileBeneath::Open(Folder.Get(), szPath, O_PATH, 0, pLink));
	return Found.IsOpen() && IsKindAskedFor(Found.Get(), bFile, bDirectory);
}

// Returns false only when the callback asks to stop. A null callback or a missing directory counts
// as a finished listing.
bool CMountedPath::Enumerate(const char* szPath, EnumerateCallback pCallback, void* pUserData)
{
	std::string Directory;
	if (!pCallback || !JoinPath(szPath, Directory))
		return true;
	DIR* pDir = opendir(Directory.c_str());
	if (!pDir)
		return true;
	while (dirent* pEntry = readdir(pDir))
	{
		if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0)
			continue;
		std::string Full = Directory + "/" + pEntry->d_name;
		struct stat Info;
		// stat follows links, so a link to a file is listed as a file. Entries whose target cannot
		// be read are skipped.
		if (stat(Full.c_str(), &Info) != 0)
			continue;
		tDirectoryEntry Entry;
		// Points into Directory and pEntry, so it is valid only during the callback.
		Entry.m_szPath = Directory.c_str();
		Entry.m_szName = pEntry->d_name;
		Entry.m_bFile = S_ISREG(Info.st_mode);
		Entry.m_bDirectory = S_ISDIR(Info.st_mode);
		if (!pCallback(Entry, pUserData))
		{
			closedir(pDir);
			return false;
		}
	}
	closedir(pDir);
	return true;
}

CFileSystem::~CFileSystem()
{
	m_Mounts.clear();
}

void CFileSystem::Mount(CVirtualFileMgr* pManager)
{
	if (pManager)
		m_Mounts.emplace_back(pManager);
}

Stream* CFileSystem::Open(const char* szPath, bool bWrite)
{
	std::string Path = MountPath(szPath);
	// The first mount that opens the path wins; later mounts are never asked.
	for (CVirtualFileMgr* pManager : m_Mounts)
	{
		if (Stream* pStream = pManager->Open(Path.c_str(), bWrite))
			return pStream;
	}
	return nullptr;
}

Stream* CFileSystem::Create(const char* szPath)
{
	std::string Path = MountPath(szPath);
	for (CVirtualFileMgr* pManager : m_Mounts)
	{
		if (Stream* pStream = pManager->Create(Path.c_str()))
			return pStream;
	}
	return nullptr;
}

bool CFileSystem::Exists(const char* szPath, bool bFile, bool bDirectory)
{
	std::string Path = MountPath(szPath);
	for (CVirtualFileMgr* pManager : m_Mounts)
	{
		if (pManager->Exists(Path.c_str(), bFile, bDirectory))
			return true;
	}
	return false;
}

bool CFileSystem::Enumerate(const char* szPath, EnumerateCallback pCallback, void* pUserData)
{
	if (!pCallback)
		return true;
	std::string Path = MountPath(szPath);
	tMergeState State;
	State.m_pCallback = pCallback;
	State.m_pUserData = pUserData;
	// Points into Path, which lives until every mount has been asked.
	State.m_szPath = Path.c_str();
	for (CVirtualFileMgr* pManager : m_Mounts)
	{
		if (!pManager->Enumerate(Path.c_str(), MergeEntry, &State))
			return false;
	}
	return true;
}

namespace
{
// Asks every mount in order until one answers; the first link a mount refused is told when none does.
template <class TResult, class TAsk>
TResult AskBeneath(const std::vector<AutoDelete<CVirtualFileMgr>>& Mounts, std::string* pLink, TAsk Ask)
{
	// Example: mount 1 refuses "a/link" and mount 2 finds nothing, so the caller gets "a/link". A
	// later success clears it again.
	if (pLink)
		pLink->clear();
	for (CVirtualFileMgr* pManager : Mounts)
	{
		std::string Link;
		// A non-null Stream* or true counts as an answer.
		if (TResult Result = Ask(pManager, &Link))
		{
			if (pLink)
				pLink->clear();
			return Result;
		}
		// Keeps the first non-empty link. A mount that refused no link leaves the field for later
		// mounts to fill.
		if (pLink && pLink->empty())
			*pLink = Link;
	}
	return TResult();
}
}

Stream* CFileSystem::OpenBeneath(const char* szFolder, const char* szPath, bool bWrite, std::string* pLink)
{
	const std::string Folder = MountPath(szFolder);
	return AskBeneath<Stream*>(m_Mounts, pLink, [&](CVirtualFileMgr* pManager, std::string* pRefused) {
		return pManager->OpenBeneath(Folder.c_str(), szPath, bWrite, pRefused);
	});
}

Stream* CFileSystem::CreateBeneath(const char* szFolder, const char* szPath, std::string* pLink)
{
	const std::string Folder = MountPath(szFolder);
	return AskBeneath<Stream*>(m_Mounts, pLink, [&](CVirtualFileMgr* pManager, std::string* pRefused) {
		return pManager->CreateBeneath(Folder.c_str(), szPath, pRefused);
	});
}

bool CFileSystem::ExistsBeneath(
	const char* szFolder, const char* szPath, bool bFile, bool bDirectory, std::string* pLink)
{
	const std::string Folder = MountPath(szFolder);
	return AskBeneath<bool>(m_Mounts, pLink, [&](CVirtualFileMgr* pManager, std::string* pRefused) {
		return pManager->ExistsBeneath(Folder.c_str(), szPath, bFile, bDirectory, pRefused);
	});
}

bool CFileSystem::ResolvePath(char* szBuffer, size_t Size)
{
	if (!szBuffer || Size == 0)
		return false;
	for (CVirtualFileMgr* pManager : m_Mounts)
	{
		CMountedPath* pMounted = dynamic_cast<CMountedPath*>(pManager);
		// Only a CMountedPath whose directory is non-empty and exists as a directory is used;
		// other managers have no host path.
		if (!pMounted || !*pMounted->GetDirectory() || !CFileMgr::Exists(pMounted->GetDirectory(), false, true))
			continue;
		std::string Directory = pMounted->GetDirectory();
		if (Directory.back() != '/')
			Directory += '/';
		// The directory plus its NUL must fit. "/srv/game/" needs Size 11. A buffer too small ends
		// the search with false instead of trying later mounts.
		if (Directory.size() >= Size)
			return false;
		memcpy(szBuffer, Directory.c_str(), Directory.size() + 1);
		return true;
	}
	return false;
}
