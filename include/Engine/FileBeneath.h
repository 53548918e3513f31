#pragma once
// Names resolved beneath a directory, so that nothing a name holds leads out of it: no ".." above it, no absolute
// name and no symbolic link whose target lies outside; a link that stays inside is followed. The directory itself is
// opened as its owner laid it out, links and all. The kernel resolves a name in one step where it can (openat2 with
// RESOLVE_BENEATH); where it cannot (an older kernel, or a filter that forbids the call), the name is walked one
// component at a time and every link on the way is refused, wherever it points.

#include <string>

#include <sys/types.h>

// An open file descriptor, closed with its owner.
class CDescriptor
{
public:
	explicit CDescriptor(int iDescriptor = -1) : m_iDescriptor(iDescriptor) {}
	~CDescriptor() { Close(); }

	CDescriptor(CDescriptor&& Other) noexcept : m_iDescriptor(Other.Release()) {}
	CDescriptor& operator=(CDescriptor&& Other) noexcept;
	CDescriptor(const CDescriptor&) = delete;
	CDescriptor& operator=(const CDescriptor&) = delete;

	int Get() const { return m_iDescriptor; }
	bool IsOpen() const { return m_iDescriptor >= 0; }
	// Hands the descriptor to the caller, who closes it.
	int Release();
	void Close();

private:
	int m_iDescriptor;
};

namespace FileBeneath
{
// How a name is resolved.
enum eWalk
{
	// The best way this system offers: the kernel's where it has it.
	WALK_DEFAULT,
	// The kernel resolves the whole name (openat2, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS).
	WALK_KERNEL,
	// One component at a time with O_NOFOLLOW: every link is refused.
	WALK_COMPONENTS,
};

// A directory as its owner laid it out (links followed), for names to be resolved beneath it; closed (-1, errno
// set) when it cannot be opened.
CDescriptor OpenDirectory(const char* szPath);

// Opens szName beneath the directory with the flags of open(2) (O_CLOEXEC is always added) and the mode for a file
// it creates; an empty name, or one of "." components only, is the directory itself. -1 with errno when it fails:
// EXDEV when the name leads out of the directory (through a link, or through ".." in the component walk, which
// refuses every ".."); *pLink, when given, then holds the leading part of the name that does. The last component is
// followed too, so O_CREAT through a link inside creates the file it names, and never one outside.
int Open(int iDirectory, const char* szName, int iFlags, mode_t Mode, std::string* pLink, eWalk eHow = WALK_DEFAULT);

// Makes every missing directory that szName's last component needs above it (mode 0755), each beneath the
// directory; an existing directory counts. False with errno (EXDEV and *pLink as for Open) when one cannot be made.
bool MakeParents(int iDirectory, const char* szName, std::string* pLink, eWalk eHow = WALK_DEFAULT);

// Whether WALK_DEFAULT is the kernel's way: openat2 answered on this system. Asked once per process.
bool HasKernelWalk();
}
