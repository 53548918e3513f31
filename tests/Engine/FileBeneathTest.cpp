// Names resolved beneath a directory: every shape of symbolic link a folder can hold, through both ways of resolving
// (the kernel's, which follows links that stay inside, and the component walk, which refuses every link), for
// reading, creating and looking up; and the directories a create makes on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/FileBeneath.h"
#include "Engine/FileSystem.h"
#include "Engine/Tar.h"
#include "StreamText.h"
#include "TarBuilder.h"
#include "TempDirectory.h"

namespace
{
using FileBeneath::eWalk;

// A folder "root" holding files, a directory and links of every shape, beside a folder "outside" that nothing
// beneath root may reach.
class CLinkedFolder
{
public:
	CLinkedFolder()
	{
		m_Dir.WriteFile("outside/secret.txt", "SECRET");
		m_Dir.WriteFile("outside/dir/deep.txt", "DEEP");
		m_Dir.WriteFile("root/file.txt", "inside");
		m_Dir.WriteFile("root/sub/inner.txt", "inner");
		Link(m_Dir / "outside/secret.txt", "abs-out");
		Link("../outside/secret.txt", "rel-out");
		Link("chain-2", "chain");
		Link("sub/../../outside/secret.txt", "chain-2");
		Link("../outside", "dir-out");
		Link("../outside/new.txt", "dangling-out");
		Link(m_Dir / "root/file.txt", "abs-in");
		Link("file.txt", "in");
		Link("in", "chain-in");
		Link("sub", "in-dir");
		Link("../file.txt", "sub/up");
		Link("missing.txt", "dangling");
		Link("made", "dangling-dir");
		m_Folder = FileBeneath::OpenDirectory((m_Dir / "root").c_str());
	}

	int Folder() const { return m_Folder.Get(); }
	const CTempDirectory& Dir() const { return m_Dir; }

	// Every file below "outside", with its content: what no case may change.
	std::vector<std::string> OutsideFiles() const
	{
		std::vector<std::string> Files;
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(m_Dir / "outside"))
		{
			const std::string Relative = Entry.path().string().substr(m_Dir.Path().size() + 1);
			Files.push_back(Relative + "=" + (Entry.is_regular_file() ? m_Dir.ReadFile(Relative) : "/"));
		}
		std::sort(Files.begin(), Files.end());
		return Files;
	}

private:
	void Link(const std::string& Target, const std::string& Name)
	{
		EXPECT_EQ(symlink(Target.c_str(), (m_Dir / ("root/" + Name)).c_str()), 0) << Name;
	}

	CTempDirectory m_Dir;
	CDescriptor m_Folder;
};

// What a name gives: opened (with the bytes read, or "" when not read), missing (an errno other than EXDEV), or
// refused for leading out (EXDEV, with the part of the name that does).
struct tOutcome
{
	bool m_bOpened;
	int m_iError;
	std::string m_Link;
	std::string m_Content;
};

tOutcome Attempt(int iFolder, const char* szName, int iFlags, eWalk eHow)
{
	tOutcome Outcome{false, 0, "", ""};
	std::string Link;
	CDescriptor File(FileBeneath::Open(iFolder, szName, iFlags, 0644, &Link, eHow));
	if (!File.IsOpen())
	{
		Outcome.m_iError = errno;
		Outcome.m_Link = Link;
		return Outcome;
	}
	Outcome.m_bOpened = true;
	if ((iFlags & O_PATH) == 0 && (iFlags & O_ACCMODE) != O_WRONLY)
	{
		char Buffer[64];
		const ssize_t Size = read(File.Get(), Buffer, sizeof(Buffer));
		if (Size > 0)
			Outcome.m_Content.assign(Buffer, static_cast<size_t>(Size));
	}
	return Outcome;
}

// The walks this system can run: the component walk always, the kernel's where it has one.
std::vector<eWalk> Walks()
{
	std::vector<eWalk> List{FileBeneath::WALK_COMPONENTS};
	if (FileBeneath::HasKernelWalk())
		List.push_back(FileBeneath::WALK_KERNEL);
	return List;
}

const char* WalkName(eWalk eHow)
{
	return eHow == FileBeneath::WALK_KERNEL ? "kernel" : "components";
}

// What a case expects of one walk: "=text" opened with that content ("=" opened, content not read), "missing",
// or "refused:<part>" for a name refused at that part.
struct tLinkCase
{
	const char* m_szName;
	int m_iFlags;
	const char* m_szKernel;
	const char* m_szComponents;
	// A file that must (when not null) hold this text after the case, below the temporary folder: what a create
	// through a link made or truncated.
	const char* m_szMadeFile;
	const char* m_szMadeContent;
};

std::string Describe(const tOutcome& Outcome)
{
	if (Outcome.m_bOpened)
		return "=" + Outcome.m_Content;
	if (Outcome.m_iError == EXDEV)
		return "refused:" + Outcome.m_Link;
	return "missing";
}
}

TEST(FileBeneath, EveryShapeOfLinkIsFollowedOnlyWhileItStaysInside)
{
	const int READ = O_RDONLY;
	const int CREATE = O_RDWR | O_CREAT | O_TRUNC;
	const int LOOKUP = O_PATH;
	const tLinkCase rgCases[] = {
		// Plain names, and names the walk tidies.
		{"file.txt", READ, "=inside", "=inside", nullptr, nullptr},
		{"/file.txt", READ, "=inside", "=inside", nullptr, nullptr},
		{"./sub//inner.txt", READ, "=inner", "=inner", nullptr, nullptr},
		{"missing.txt", READ, "missing", "missing", nullptr, nullptr},
		{"sub/missing/x.txt", READ, "missing", "missing", nullptr, nullptr},
		{"file.txt/x", READ, "missing", "missing", nullptr, nullptr},
		// An absolute link out, a relative "../" link out, a chain that ends out, a link to a directory out.
		{"abs-out", READ, "refused:abs-out", "refused:abs-out", nullptr, nullptr},
		{"rel-out", READ, "refused:rel-out", "refused:rel-out", nullptr, nullptr},
		{"chain", READ, "refused:chain", "refused:chain", nullptr, nullptr},
		{"dir-out", LOOKUP, "refused:dir-out", "refused:dir-out", nullptr, nullptr},
		// A link as an intermediate component.
		{"dir-out/secret.txt", READ, "refused:dir-out", "refused:dir-out", nullptr, nullptr},
		{"dir-out/dir/deep.txt", READ, "refused:dir-out", "refused:dir-out", nullptr, nullptr},
		{"in-dir/inner.txt", READ, "=inner", "refused:in-dir", nullptr, nullptr},
		// Links inside: the kernel follows them, the component walk refuses every link.
		{"in", READ, "=inside", "refused:in", nullptr, nullptr},
		{"chain-in", READ, "=inside", "refused:chain-in", nullptr, nullptr},
		{"sub/up", READ, "=inside", "refused:sub/up", nullptr, nullptr},
		{"in-dir", LOOKUP, "=", "refused:in-dir", nullptr, nullptr},
		// An absolute link is refused even where it points inside: it names the file from outside.
		{"abs-in", READ, "refused:abs-in", "refused:abs-in", nullptr, nullptr},
		// Dangling links: one inside is missing, one out is refused.
		{"dangling", READ, "missing", "refused:dangling", nullptr, nullptr},
		{"dangling-out", READ, "refused:dangling-out", "refused:dangling-out", nullptr, nullptr},
		{"..", LOOKUP, "refused:..", "refused:..", nullptr, nullptr},
		{"sub/../../outside/secret.txt", READ, "refused:sub/../..", "refused:sub/..", nullptr, nullptr},
		// A link at the last component of a create or a write.
		{"rel-out", CREATE, "refused:rel-out", "refused:rel-out", nullptr, nullptr},
		{"abs-out", O_WRONLY, "refused:abs-out", "refused:abs-out", nullptr, nullptr},
		{"dangling-out", CREATE, "refused:dangling-out", "refused:dangling-out", nullptr, nullptr},
		{"dir-out/new.txt", CREATE, "refused:dir-out", "refused:dir-out", nullptr, nullptr},
		{"chain", CREATE, "refused:chain", "refused:chain", nullptr, nullptr},
		{"new.txt", CREATE, "=", "=", "root/new.txt", ""},
		{"in", CREATE, "=", "refused:in", nullptr, nullptr},
		{"dangling", CREATE, "=", "refused:dangling", nullptr, nullptr},
		{"sub", CREATE, "missing", "missing", nullptr, nullptr},
		{"", READ, "=", "=", nullptr, nullptr},
	};
	for (eWalk eHow : Walks())
	{
		for (const tLinkCase& Case : rgCases)
		{
			SCOPED_TRACE(std::string(WalkName(eHow)) + " " + Case.m_szName + " flags " + std::to_string(Case.m_iFlags));
			CLinkedFolder Folder;
			ASSERT_GE(Folder.Folder(), 0);
			const std::vector<std::string> Before = Folder.OutsideFiles();
			const tOutcome Outcome = Attempt(Folder.Folder(), Case.m_szName, Case.m_iFlags, eHow);
			std::string Got = Describe(Outcome);
			// Reading a directory's descriptor gives no bytes; what matters is that it opened.
			if (Got.size() > 1 && Got[0] == '=' && Case.m_iFlags == CREATE)
				Got = "=";
			EXPECT_EQ(Got, eHow == FileBeneath::WALK_KERNEL ? Case.m_szKernel : Case.m_szComponents);
			EXPECT_EQ(Folder.OutsideFiles(), Before) << "nothing outside changes";
			if (Case.m_szMadeFile && Outcome.m_bOpened)
			{
				EXPECT_EQ(Folder.Dir().ReadFile(Case.m_szMadeFile), Case.m_szMadeContent);
			}
		}
	}
}

TEST(FileBeneath, ACreateThroughALinkInsideReachesTheFileItNames)
{
	if (!FileBeneath::HasKernelWalk())
		GTEST_SKIP() << "only the kernel's walk follows links";
	CLinkedFolder Folder;
	CDescriptor Truncated(FileBeneath::Open(Folder.Folder(), "in", O_RDWR | O_CREAT | O_TRUNC, 0644, nullptr));
	ASSERT_TRUE(Truncated.IsOpen());
	EXPECT_EQ(Folder.Dir().ReadFile("root/file.txt"), "");
	CDescriptor Made(FileBeneath::Open(Folder.Folder(), "dangling", O_RDWR | O_CREAT, 0644, nullptr));
	ASSERT_TRUE(Made.IsOpen());
	EXPECT_TRUE(std::filesystem::is_regular_file(Folder.Dir() / "root/missing.txt"));
}

TEST(FileBeneath, ParentsAreMadeBeneathTheFolderOnly)
{
	struct tCase
	{
		const char* m_szName;
		bool m_bKernel;
		bool m_bComponents;
		const char* m_szLink; // the refused part, when refused
		const char* m_szMade; // a directory below the temporary folder that exists afterwards, when made
	};
	const tCase rgCases[] = {
		{"new/deeper/x.txt", true, true, "", "root/new/deeper"},
		{"x.txt", true, true, "", nullptr},
		{"sub/x.txt", true, true, "", nullptr},
		{"dir-out/made/x.txt", false, false, "dir-out", nullptr},
		{"dangling-out/x.txt", false, false, "dangling-out", nullptr},
		{"in-dir/made/x.txt", true, false, "in-dir", "root/sub/made"},
		{"file.txt/x.txt", false, false, "", nullptr},
		{"dangling-dir/x.txt", false, false, "", nullptr},
	};
	for (eWalk eHow : Walks())
	{
		for (const tCase& Case : rgCases)
		{
			SCOPED_TRACE(std::string(WalkName(eHow)) + " " + Case.m_szName);
			CLinkedFolder Folder;
			const std::vector<std::string> Before = Folder.OutsideFiles();
			std::string Link;
			const bool bMade = FileBeneath::MakeParents(Folder.Folder(), Case.m_szName, &Link, eHow);
			const bool bExpected = eHow == FileBeneath::WALK_KERNEL ? Case.m_bKernel : Case.m_bComponents;
			EXPECT_EQ(bMade, bExpected);
			if (!bMade && *Case.m_szLink)
			{
				EXPECT_EQ(errno, EXDEV);
				EXPECT_EQ(Link, Case.m_szLink);
			}
			if (bMade && Case.m_szMade)
			{
				EXPECT_TRUE(std::filesystem::is_directory(Folder.Dir() / Case.m_szMade));
			}
			EXPECT_EQ(Folder.OutsideFiles(), Before);
			EXPECT_FALSE(std::filesystem::exists(Folder.Dir() / "outside/made"));
		}
	}
}

TEST(MountedPathBeneath, FilesBeneathAFolderStayInsideIt)
{
	CLinkedFolder Folder;
	CMountedPath Mount(Folder.Dir().Path().c_str());
	const std::vector<std::string> Before = Folder.OutsideFiles();

	std::string Link;
	EXPECT_EQ(Mount.OpenBeneath("/root", "rel-out", false, &Link), nullptr);
	EXPECT_EQ(Link, "rel-out");
	EXPECT_EQ(Mount.OpenBeneath("/root", "abs-out", true, &Link), nullptr);
	EXPECT_EQ(Mount.CreateBeneath("/root", "dir-out/pwned.txt", &Link), nullptr);
	EXPECT_EQ(Link, "dir-out");
	EXPECT_EQ(Mount.CreateBeneath("/root", "dangling-out", &Link), nullptr);
	EXPECT_FALSE(Mount.ExistsBeneath("/root", "dir-out", true, true, &Link));
	EXPECT_FALSE(Mount.ExistsBeneath("/root", "dir-out/secret.txt", true, true, &Link));
	EXPECT_EQ(Folder.OutsideFiles(), Before);

	// The folder itself is taken as laid out: a folder that is a link still serves what lies beneath it.
	ASSERT_EQ(symlink("root", (Folder.Dir() / "linked-root").c_str()), 0);
	Strong<Stream> pStream = Strong<Stream>::New(Mount.OpenBeneath("/linked-root", "sub/inner.txt", false, &Link));
	ASSERT_FALSE(pStream.IsNull());
	EXPECT_EQ(ReadAll(pStream), "inner");
	pStream = Strong<Stream>::New(Mount.CreateBeneath("/linked-root", "made/deeper/new.txt", &Link));
	ASSERT_FALSE(pStream.IsNull());
	EXPECT_EQ(pStream->Write("new", 3), 3u);
	pStream.SetNull();
	EXPECT_EQ(Folder.Dir().ReadFile("root/made/deeper/new.txt"), "new");
	EXPECT_TRUE(Mount.ExistsBeneath("/linked-root", "made/deeper", false, true, &Link));
	EXPECT_FALSE(Mount.ExistsBeneath("/linked-root", "made/deeper", true, false, &Link));
	EXPECT_TRUE(Mount.ExistsBeneath("/linked-root", "", false, true, &Link));
	EXPECT_EQ(Mount.OpenBeneath("/root", "../outside/secret.txt", false, &Link), nullptr);
}

TEST(FileSystemBeneath, ALaterMountAnswersWhatAnEarlierOneRefused)
{
	CLinkedFolder Folder;
	CFileSystem FileSystem;
	FileSystem.Mount(new CMountedPath(Folder.Dir().Path().c_str()));
	CTARArchive* pArchive = new CTARArchive();
	FileSystem.Mount(pArchive);
	ASSERT_TRUE(pArchive->Read(CTarBuilder().File("root/archived.txt", "archived").End().MakeStream()));

	std::string Link = "stale";
	Strong<Stream> pStream = Strong<Stream>::New(FileSystem.OpenBeneath("root", "archived.txt", false, &Link));
	ASSERT_FALSE(pStream.IsNull());
	EXPECT_EQ(ReadAll(pStream), "archived");
	EXPECT_EQ(Link, "") << "a name answered is no refusal";
	EXPECT_EQ(FileSystem.OpenBeneath("/root", "chain", false, &Link), nullptr);
	EXPECT_EQ(Link, "chain");
	EXPECT_FALSE(FileSystem.ExistsBeneath("/root", "dir-out", false, true, &Link));
	EXPECT_EQ(Link, "dir-out");
	EXPECT_TRUE(FileSystem.ExistsBeneath("/root", "archived.txt", true, false, &Link));
	EXPECT_EQ(FileSystem.CreateBeneath("/root", "../x.txt", &Link), nullptr);
}

// Anything but a regular file opens as nothing: a directory would read as a stream without end.
TEST(FileSystemBeneath, DirectoriesAndOtherNonRegularFilesOpenAsNothing)
{
	CTempDirectory Dir;
	Dir.WriteFile("root/sub/f.txt", "f");
	ASSERT_EQ(mkfifo((Dir / "root/fifo").c_str(), 0644), 0);
	CFileSystem FileSystem;
	FileSystem.Mount(new CMountedPath(Dir.Path().c_str()));
	for (const char* szPath : {"", "/", "sub", "sub/", "fifo"})
	{
		SCOPED_TRACE(szPath);
		EXPECT_EQ(FileSystem.OpenBeneath("/root", szPath, false, nullptr), nullptr);
		EXPECT_EQ(FileSystem.OpenBeneath("/root", szPath, true, nullptr), nullptr);
		EXPECT_EQ(FileSystem.Open((std::string("/root/") + szPath).c_str(), false), nullptr);
	}
	EXPECT_EQ(FileSystem.CreateBeneath("/root", "sub", nullptr), nullptr);
	EXPECT_EQ(CStandardStream::Open(Dir.Path().c_str(), "rb"), nullptr);
	EXPECT_TRUE(FileSystem.ExistsBeneath("/root", "sub", false, true, nullptr));
	EXPECT_FALSE(FileSystem.ExistsBeneath("/root", "fifo", true, true, nullptr));
	EXPECT_EQ(Dir.ReadFile("root/sub/f.txt"), "f");
}
