#include "SquirrelScripting/SqCallTargets.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The library's stream of a closure: its tags, the instruction's layout (a 32-bit argument, then the opcode and three
// one-byte arguments, the first the result's register) and the two opcodes that call.
constexpr uint16_t STREAM_TAG = SQ_BYTECODE_STREAM_TAG;
constexpr uint32_t TAG_HEAD = ('S' << 24) | ('Q' << 16) | ('I' << 8) | 'R';
constexpr uint32_t TAG_PART = ('P' << 24) | ('A' << 16) | ('R' << 8) | 'T';
constexpr uint32_t TAG_TAIL = ('T' << 24) | ('A' << 16) | ('I' << 8) | 'L';
constexpr size_t INSTRUCTION_SIZE = 8;
constexpr size_t OPCODE_OFFSET = 4;
constexpr size_t TARGET_OFFSET = 5;
constexpr unsigned char OP_TAILCALL = 0x05;
constexpr unsigned char OP_CALL = 0x06;
// The registers the VM reaches as the compiler means them, and the one that stands for no result.
constexpr unsigned char LAST_REACHABLE_TARGET = 127;
constexpr unsigned char NO_TARGET = 0xFF;
// The largest stream buffer kept for the next compile.
constexpr size_t KEPT_STREAM_CAPACITY = size_t(64) << 10;

SQInteger AppendBytes(SQUserPointer pStream, SQUserPointer pBytes, SQInteger iSize)
{
	static_cast<std::string*>(pStream)->append(static_cast<const char*>(pBytes), static_cast<size_t>(iSize));
	return iSize;
}

// Reads the stream front to back; every read checks what remains.
class CStreamReader
{
public:
	explicit CStreamReader(const std::string& Stream) :
		m_pBytes(reinterpret_cast<const unsigned char*>(Stream.data())), m_Left(Stream.size()), m_Position(0)
	{
	}

	bool Skip(size_t Size)
	{
		if (Size > m_Left)
			return false;
		m_Position += Size;
		m_Left -= Size;
		return true;
	}

	template <class T>
	bool Read(T* pValue)
	{
		if (sizeof(T) > m_Left)
			return false;
		memcpy(pValue, m_pBytes + m_Position, sizeof(T));
		return Skip(sizeof(T));
	}

	bool Tag(uint32_t uiExpected)
	{
		uint32_t uiTag = 0;
		return Read(&uiTag) && uiTag == uiExpected;
	}

	// A literal, a parameter's or a local's name: its type, then a string's length and bytes, or a number.
	bool SkipObject()
	{
		uint32_t uiType = 0;
		if (!Read(&uiType))
			return false;
		switch (static_cast<SQObjectType>(uiType))
		{
		case OT_STRING:
		{
			SQInteger iLength = 0;
			return Read(&iLength) && iLength >= 0 && static_cast<uint64_t>(iLength) <= m_Left / sizeof(SQChar) &&
				Skip(static_cast<size_t>(iLength) * sizeof(SQChar));
		}
		case OT_BOOL:
		case OT_INTEGER:
			return Skip(sizeof(SQInteger));
		case OT_FLOAT:
			return Skip(sizeof(SQFloat));
		case OT_NULL:
			return true;
		default:
			return false;
		}
	}

	const unsigned char* At() const { return m_pBytes + m_Position; }
	bool AtEnd() const { return m_Left == 0; }

private:
	const unsigned char* m_pBytes;
	size_t m_Left;
	size_t m_Position;
};

// The line of instruction Index, as the library finds it: the last line entry at or before it.
SQInteger FindLine(const unsigned char* pLines, size_t LineCount, size_t Index)
{
	SQInteger iLine = 0;
	for (size_t i = 0; i < LineCount; i++)
	{
		SQInteger rgiEntry[2];
		memcpy(rgiEntry, pLines + i * sizeof(rgiEntry), sizeof(rgiEntry));
		if (rgiEntry[1] > static_cast<SQInteger>(Index))
			break;
		iLine = rgiEntry[0];
	}
	return iLine;
}

// One function's part of the stream up to the functions inside it, whose count it gives.
bool ReadFunctionHead(CStreamReader& Reader, size_t* pFunctionCount, SQInteger* piFarLine)
{
	if (!Reader.Tag(TAG_PART) || !Reader.SkipObject() || !Reader.SkipObject() || !Reader.Tag(TAG_PART))
		return false;
	SQInteger rgiCounts[8];
	for (SQInteger& iCount : rgiCounts)
	{
		if (!Reader.Read(&iCount) || iCount < 0)
			return false;
	}
	const size_t Literals = static_cast<size_t>(rgiCounts[0]);
	const size_t Parameters = static_cast<size_t>(rgiCounts[1]);
	const size_t Outers = static_cast<size_t>(rgiCounts[2]);
	const size_t Locals = static_cast<size_t>(rgiCounts[3]);
	const size_t Lines = static_cast<size_t>(rgiCounts[4]);
	const size_t Defaults = static_cast<size_t>(rgiCounts[5]);
	const size_t Instructions = static_cast<size_t>(rgiCounts[6]);
	*pFunctionCount = static_cast<size_t>(rgiCounts[7]);

	if (!Reader.Tag(TAG_PART))
		return false;
	for (size_t i = 0; i < Literals; i++)
	{
		if (!Reader.SkipObject())
			return false;
	}
	if (!Reader.Tag(TAG_PART))
		return false;
	for (size_t i = 0; i < Parameters; i++)
	{
		if (!Reader.SkipObject())
			return false;
	}
	if (!Reader.Tag(TAG_PART))
		return false;
	for (size_t i = 0; i < Outers; i++)
	{
		if (!Reader.Skip(sizeof(SQUnsignedInteger)) || !Reader.SkipObject() || !Reader.SkipObject())
			return false;
	}
	if (!Reader.Tag(TAG_PART))
		return false;
	for (size_t i = 0; i < Locals; i++)
	{
		if (!Reader.SkipObject() || !Reader.Skip(3 * sizeof(SQUnsignedInteger)))
			return false;
	}
	const size_t LineSize = 2 * sizeof(SQInteger);
	if (!Reader.Tag(TAG_PART) || Lines > SIZE_MAX / LineSize)
		return false;
	const unsigned char* pLines = Reader.At();
	if (!Reader.Skip(Lines * LineSize) || !Reader.Tag(TAG_PART) || Defaults > SIZE_MAX / sizeof(SQInteger) ||
		!Reader.Skip(Defaults * sizeof(SQInteger)) || !Reader.Tag(TAG_PART) ||
		Instructions > SIZE_MAX / INSTRUCTION_SIZE)
	{
		return false;
	}
	const unsigned char* pInstructions = Reader.At();
	if (!Reader.Skip(Instructions * INSTRUCTION_SIZE))
		return false;
	for (size_t i = 0; i < Instructions && *piFarLine < 0; i++)
	{
		const unsigned char* pInstruction = pInstructions + i * INSTRUCTION_SIZE;
		const unsigned char Opcode = pInstruction[OPCODE_OFFSET];
		const unsigned char Target = pInstruction[TARGET_OFFSET];
		if ((Opcode == OP_CALL || Opcode == OP_TAILCALL) && Target > LAST_REACHABLE_TARGET && Target != NO_TARGET)
			*piFarLine = FindLine(pLines, Lines, i);
	}
	return Reader.Tag(TAG_PART);
}

// What follows the functions inside: the stack size, whether it is a generator, and whether it takes varargs.
bool ReadFunctionTail(CStreamReader& Reader)
{
	return Reader.Skip(sizeof(SQInteger) + sizeof(bool) + sizeof(SQInteger));
}

// The stream's functions in the order the library writes them: each one's head, the functions inside it, its tail.
bool ReadFunctions(CStreamReader& Reader, SQInteger* piFarLine)
{
	// How many functions are still to come inside each function whose tail has not been read. Kept here rather than on
	// the C stack: functions nest as deep as the compiler lets them.
	std::vector<size_t> Pending;
	do
	{
		size_t FunctionCount = 0;
		if (!ReadFunctionHead(Reader, &FunctionCount, piFarLine))
			return false;
		if (FunctionCount > 0)
		{
			Pending.push_back(FunctionCount);
			continue;
		}
		if (!ReadFunctionTail(Reader))
			return false;
		while (!Pending.empty() && --Pending.back() == 0)
		{
			Pending.pop_back();
			if (!ReadFunctionTail(Reader))
				return false;
		}
	} while (!Pending.empty());
	return true;
}
}

namespace SqCallTargets
{
eVerdict Check(HSQUIRRELVM v, SQInteger* piLine)
{
	// Kept from one compile to the next, so that writing a closure out allocates nothing once the buffer has grown to
	// the usual size; a large one is let go.
	thread_local std::string t_Stream;
	t_Stream.clear();
	if (t_Stream.capacity() > KEPT_STREAM_CAPACITY)
		std::string().swap(t_Stream);
	if (SQ_FAILED(sq_writeclosure(v, AppendBytes, &t_Stream)))
		return CLOSURE_UNREADABLE;
	CStreamReader Reader(t_Stream);
	uint16_t uiStreamTag = 0;
	uint32_t rguiSizes[3] = {};
	if (!Reader.Read(&uiStreamTag) || uiStreamTag != STREAM_TAG || !Reader.Tag(TAG_HEAD) || !Reader.Read(&rguiSizes) ||
		rguiSizes[0] != sizeof(SQChar) || rguiSizes[1] != sizeof(SQInteger) || rguiSizes[2] != sizeof(SQFloat))
	{
		return CLOSURE_UNREADABLE;
	}
	SQInteger iFarLine = -1;
	if (!ReadFunctions(Reader, &iFarLine) || !Reader.Tag(TAG_TAIL) || !Reader.AtEnd())
		return CLOSURE_UNREADABLE;
	if (iFarLine < 0)
		return CALLS_IN_REACH;
	*piLine = iFarLine;
	return CALL_TOO_FAR;
}
}
