// Checks in front of the standard library's natives. Some stand before the library's own native, which they keep as
// their free variable and call once the check has passed; where Squirrel's interface can do the work as the library
// does (an array of nulls, an array's resize without a new fill, a regexp through the library's SQRex functions,
// escape, format through sqstd_format), the native does it itself, which costs no second call. The clone hooks are
// new.
//
// Three faults are closed here. A native that reads its instance's user pointer without asking whether a constructor
// of its class set it (regexp, a blob's clone hook), or set it to what it expects (a constructor run on an instance
// of another class). A size a script chooses: the library does not check what its allocator returns, so a request
// that cannot be met writes through a null pointer, and one whose byte count overflows gets too little. And text the
// library writes into buffers it sized too small: format's directives, escape's bytes above 0x7F.
// Besides: a regexp search starts inside its text, and a blob written into itself is written from a copy.

#include "SquirrelScripting/SqStandardLibrary.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdstring.h>

#include "SquirrelScripting/SquirrelUtil.h"

using SquirrelUtil::OUT_OF_MEMORY;

namespace
{
// The library's own texts.
constexpr const char* INVALID_TYPE_TAG = "invalid type tag";
constexpr const char* INVALID_PARAMETER = "invalid parameter";
constexpr const char* BLOB_INVALID = "the blob is invalid";
constexpr const char* NO_DATA_LEFT = "no data left to read";
// What the library's compiler says of an empty expression elsewhere ("a|").
constexpr const char* EMPTY_EXPRESSION = "letter expected";
// What format says of a format directive longer than it takes.
constexpr const char* FORMAT_TOO_LONG = "format too long";
// Texts of the same form for what the library does not check.
constexpr const char* REGEXP_INVALID = "the regexp is invalid";
constexpr const char* START_OUT_OF_RANGE = "start index out of range";
constexpr const char* NEGATIVE_ARRAY = "cannot create array with negative size";
constexpr const char* NEGATIVE_ARRAY_RESIZE = "cannot resize array to negative size";
constexpr const char* NEGATIVE_BLOB_RESIZE = "cannot resize blob to negative size";
// The engine's own classes say so.
constexpr const char* NOT_CLONABLE = "instances of this class cannot be cloned";

// What the library allocates for what a script asks, as it can be watched from outside:
// - an array element is one object handle;
constexpr size_t ARRAY_ELEMENT_BYTES = sizeof(HSQOBJECT);
// - a compiled pattern takes 32 bytes of nodes a character, doubled when they do not suffice (seen once at most;
//   one more doubling is allowed for);
constexpr size_t PATTERN_BYTES = 128;
// - format() asks the scratch pad for the format string and 2 bytes, and for each conversion a string parameter's
//   length and room for the widest number (width and precision have two digits at most; the library refuses more).
constexpr size_t FORMAT_EXTRA_BYTES = 2;
constexpr size_t CONVERSION_BYTES = 512;
// - format() copies each format directive ("%", flags, width, precision, the conversion and a terminator; for an
//   integer conversion "ll" besides, as its integers have 64 bits) into a buffer of 20 bytes on the C stack. It
//   refuses a directive of more than 20 characters between "%" and the conversion ("format too long"), and a width or
//   a precision of more than two digits, but copies one of 18 to 20 characters (16 to 20 for an integer) past the
//   buffer's end.
constexpr size_t DIRECTIVE_BUFFER_BYTES = 20;
constexpr size_t DIRECTIVE_FIXED_BYTES = 3;
constexpr size_t INTEGER_DIRECTIVE_EXTRA_BYTES = 2;
constexpr int MAX_DIRECTIVE_DIGITS = 2;

// The library's streams (blob and file) carry this tag or one derived from it.
const SQUserPointer STREAM_TYPE_TAG = reinterpret_cast<SQUserPointer>(static_cast<uintptr_t>(SQSTD_STREAM_TYPE_TAG));
// The blob class's tag, read from the class; the regexp class's, which the library leaves without one.
SQUserPointer g_pBlobTypeTag = nullptr;
SQUserPointer g_pRegexpTypeTag = nullptr;
char g_RegexpTypeTag;

// The natives guarded here read at most their first three parameters after this, and of the rest only whether there
// are any: no more are passed on, as a native may push only a few values (SquirrelUtil::FREE_SLOTS).
constexpr SQInteger MAX_FORWARDED = 4;

// Requests from this size on are tried before the library makes them.
constexpr size_t TRY_FROM_BYTES = size_t(64) << 20;

// No single allocation can be larger: the machine's memory and swap, or the process's address-space or data limit
// when that is lower. Linux refuses a larger one even when it overcommits, in its default mode; in the mode that
// overcommits always it would be granted and then fail as the library fills it.
size_t ReadMemoryBound()
{
	uint64_t Bound = SIZE_MAX;
	struct sysinfo Info;
	if (sysinfo(&Info) == 0)
		Bound = (static_cast<uint64_t>(Info.totalram) + Info.totalswap) * std::max<uint64_t>(Info.mem_unit, 1);
	for (int Resource : {RLIMIT_AS, RLIMIT_DATA})
	{
		struct rlimit Limit;
		if (getrlimit(Resource, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
			Bound = std::min<uint64_t>(Bound, Limit.rlim_cur);
	}
	return static_cast<size_t>(std::min<uint64_t>(Bound, SIZE_MAX));
}

// Whether one allocation of Bytes can be had. A large one is tried as the C library makes it, as a mapping of its
// own, and given back: the kernel must commit that much now (strict overcommit, an address-space limit).
bool CanAllocateBytes(size_t Bytes)
{
	static const size_t s_Bound = ReadMemoryBound();
	if (Bytes > s_Bound)
		return false;
	if (Bytes < TRY_FROM_BYTES)
		return true;
	void* p = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return false;
	munmap(p, Bytes);
	return true;
}

// Count items of Size bytes each: false as well for a negative count and a byte count that overflows.
bool CanAllocate(SQInteger iCount, size_t Size)
{
	if (iCount < 0 || static_cast<uint64_t>(iCount) > SIZE_MAX / Size)
		return false;
	return CanAllocateBytes(static_cast<size_t>(iCount) * Size);
}

// The VM's scratch pad, which grows to half again what it is asked for, and Others bytes more that the same call needs
// while the pad is held (the value it makes from it): at once, as one allocation would need them.
bool CanAllocatePad(size_t Bytes, size_t Others = 0)
{
	return Bytes <= SIZE_MAX / 3 && Others <= SIZE_MAX - (Bytes + Bytes / 2) &&
		CanAllocateBytes(Bytes + Bytes / 2 + Others);
}

// A size parameter: an integer, or a float cut to one as the library does. False for anything else.
bool GetSize(HSQUIRRELVM v, SQInteger Index, SQInteger* piSize)
{
	const SQObjectType Type = sq_gettype(v, Index);
	return (Type == OT_INTEGER || Type == OT_FLOAT) && SQ_SUCCEEDED(sq_getinteger(v, Index, piSize));
}

// The user pointer of the instance at Index when its class is the one TypeTag marks or derives from it; false, with
// null, for anything else (Squirrel hands out the pointer of an instance of another class as well).
bool GetTagged(HSQUIRRELVM v, SQInteger Index, SQUserPointer TypeTag, SQUserPointer* pp)
{
	if (sq_gettype(v, Index) == OT_INSTANCE && SQ_SUCCEEDED(sq_getinstanceup(v, Index, pp, TypeTag)))
		return true;
	*pp = nullptr;
	return false;
}

// The library's streams through their interface. The library is built without run-time type information, which the
// sanitizer build's check of virtual calls would need to see that its blobs and files are streams.
__attribute__((no_sanitize("vptr"))) bool IsValidStream(SQUserPointer p)
{
	return static_cast<SQStream*>(p)->IsValid();
}

__attribute__((no_sanitize("vptr"))) SQInteger GetStreamLength(SQStream* pStream)
{
	return pStream->Len();
}

// The stream of the instance at Index when a constructor of the tagged class made it and it is valid, else null.
SQStream* GetStream(HSQUIRRELVM v, SQInteger Index, SQUserPointer TypeTag)
{
	SQUserPointer p = nullptr;
	if (!GetTagged(v, Index, TypeTag, &p) || !p || !IsValidStream(p))
		return nullptr;
	return static_cast<SQStream*>(p);
}

// Calls the library's native, the free variable at iOriginal, with this native's parameters, the second one taken
// from iSecond; its value is left on top. Its errors are this native's.
SQInteger CallLibrary(HSQUIRRELVM v, SQInteger iOriginal, SQInteger iSecond = 2)
{
	return SquirrelUtil::CallOriginal(v, iOriginal, MAX_FORWARDED, iSecond);
}

// Runs the library's constructor (at iOriginal) on the instance at 1, which held pOld before. The library would leave
// what the instance held behind once a second run has replaced it: it is released with its own hook.
SQInteger Construct(HSQUIRRELVM v, SQInteger iOriginal, SQUserPointer pOld)
{
	const SQRELEASEHOOK pfnRelease = pOld ? sq_getreleasehook(v, 1) : nullptr;
	if (CallLibrary(v, iOriginal) == SQ_ERROR)
		return SQ_ERROR;
	SQUserPointer pNew = nullptr;
	sq_getinstanceup(v, 1, &pNew, nullptr);
	if (pfnRelease && pNew != pOld)
		pfnRelease(pOld, 0);
	return 1;
}

// Arrays of this many elements or fewer can always be had: they are asked for without a look at what is left.
constexpr SQInteger SMALL_ARRAY = 4096;

// array(size[, fill]): an array of nulls is made here, as the library makes it; one of another fill is the library's,
// which fills it for a fraction of what setting each element through the interface costs. The parameter mask is the
// library's.
SQInteger NewArrayFunction(HSQUIRRELVM v)
{
	SQInteger iSize = 0;
	sq_getinteger(v, 2, &iSize);
	if (iSize < 0)
		return sq_throwerror(v, NEGATIVE_ARRAY);
	if (iSize > SMALL_ARRAY && !CanAllocate(iSize, ARRAY_ELEMENT_BYTES))
		return sq_throwerror(v, OUT_OF_MEMORY);
	// The library's native is the free variable on top.
	const SQInteger iTop = sq_gettop(v);
	if (iTop > 3 && sq_gettype(v, 3) != OT_NULL)
		return CallLibrary(v, iTop);
	sq_newarray(v, iSize);
	return 1;
}

// array.resize(size[, fill]): as array(), only new elements of another fill than null are the library's.
SQInteger ArrayResizeFunction(HSQUIRRELVM v)
{
	SQInteger iSize = 0;
	sq_getinteger(v, 2, &iSize);
	if (iSize < 0)
		return sq_throwerror(v, NEGATIVE_ARRAY_RESIZE);
	if (iSize > SMALL_ARRAY && iSize > sq_getsize(v, 1) && !CanAllocate(iSize, ARRAY_ELEMENT_BYTES))
		return sq_throwerror(v, OUT_OF_MEMORY);
	const SQInteger iTop = sq_gettop(v);
	if (iTop > 3 && sq_gettype(v, 3) != OT_NULL && iSize > sq_getsize(v, 1))
		return CallLibrary(v, iTop);
	sq_arrayresize(v, 1, iSize);
	return 0;
}

// blob([size]); also what sqstd_createblob calls.
SQInteger BlobConstructor(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	SQUserPointer pOld = nullptr;
	if (sq_gettype(v, 1) == OT_INSTANCE && !GetTagged(v, 1, g_pBlobTypeTag, &pOld))
		return sq_throwerror(v, INVALID_TYPE_TAG);
	SQInteger iSize = 0;
	// The library reads the size only when it is the only parameter, and answers a negative one itself.
	if (iTop == 3 && GetSize(v, 2, &iSize) && iSize > 0 && !CanAllocate(iSize, 1))
		return sq_throwerror(v, OUT_OF_MEMORY);
	return Construct(v, iTop, pOld);
}

// blob.resize(size).
SQInteger BlobResizeFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	SQInteger iSize = 0;
	if (iTop > 2 && GetStream(v, 1, g_pBlobTypeTag) && GetSize(v, 2, &iSize))
	{
		if (iSize < 0)
			return sq_throwerror(v, NEGATIVE_BLOB_RESIZE);
		if (!CanAllocate(iSize, 1))
			return sq_throwerror(v, OUT_OF_MEMORY);
	}
	return CallLibrary(v, iTop);
}

// The blob's clone hook (position 1: the copy, 2: the original), with the library's blob constructor as its free
// variable. It makes what the library's own hook makes, a blob of the original's bytes; the library's reads an
// original that no constructor made.
SQInteger BlobClonedFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	SQStream* pOriginal = GetStream(v, 2, g_pBlobTypeTag);
	if (!pOriginal)
		return sq_throwerror(v, BLOB_INVALID);
	const SQInteger iLength = GetStreamLength(pOriginal);
	if (!CanAllocate(iLength, 1))
		return sq_throwerror(v, OUT_OF_MEMORY);
	sq_push(v, iTop);
	sq_push(v, 1);
	sq_pushinteger(v, iLength);
	if (SQ_FAILED(sq_call(v, 2, SQFalse, SQFalse)))
		return SQ_ERROR;
	SQUserPointer pCopy = nullptr;
	SQUserPointer pBytes = nullptr;
	if (SQ_FAILED(sqstd_getblob(v, 1, &pCopy)) || SQ_FAILED(sqstd_getblob(v, 2, &pBytes)))
		return sq_throwerror(v, BLOB_INVALID);
	if (iLength > 0)
		memcpy(pCopy, pBytes, static_cast<size_t>(iLength));
	return 0;
}

// stream.readblob(size), for blobs and files.
SQInteger ReadBlobFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	SQInteger iSize = 0;
	SQStream* pStream = iTop > 2 ? GetStream(v, 1, STREAM_TYPE_TAG) : nullptr;
	if (pStream && GetSize(v, 2, &iSize))
	{
		// The library takes a negative size, and the length -1 of a stream it cannot measure (a terminal, a pipe),
		// as a byte count to read into its scratch pad, which is not that large.
		if (iSize < 0)
			return sq_throwerror(v, NO_DATA_LEFT);
		const SQInteger iLength = GetStreamLength(pStream);
		if (iLength < 0)
			return sq_throwerror(v, NO_DATA_LEFT);
		// What is read goes into the scratch pad and is copied from there into a new blob, while the pad still holds
		// it: both at once. The library copies into null when the blob cannot be had.
		iSize = std::min(iSize, iLength);
		if (!CanAllocatePad(static_cast<size_t>(iSize), static_cast<size_t>(iSize)))
			return sq_throwerror(v, OUT_OF_MEMORY);
	}
	return CallLibrary(v, iTop);
}

// stream.writeblob(blob), for blobs and files.
SQInteger WriteBlobFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	SQUserPointer pSource = nullptr;
	if (iTop > 2 && GetTagged(v, 2, g_pBlobTypeTag, &pSource))
	{
		if (!pSource || !IsValidStream(pSource))
			return sq_throwerror(v, INVALID_PARAMETER);
		// A blob written into itself would be read from where growing it has just moved it away: a copy is written.
		SQUserPointer pThis = nullptr;
		if (GetTagged(v, 1, g_pBlobTypeTag, &pThis) && pThis == pSource)
		{
			SQUserPointer pBytes = nullptr;
			sqstd_getblob(v, 2, &pBytes);
			const SQInteger iLength = sqstd_getblobsize(v, 2);
			SQUserPointer pCopy = sqstd_createblob(v, iLength);
			if (sq_gettop(v) != iTop + 1)
				return sq_throwerror(v, OUT_OF_MEMORY);
			if (iLength > 0)
				memcpy(pCopy, pBytes, static_cast<size_t>(iLength));
			return CallLibrary(v, iTop, iTop + 1);
		}
	}
	return CallLibrary(v, iTop);
}

// The compiled pattern of the regexp at 1, or null with the error raised when its constructor did not make it. The
// parameter masks, the library's, let only instances through.
SQRex* GetRegexp(HSQUIRRELVM v)
{
	SQUserPointer p = nullptr;
	if (!GetTagged(v, 1, g_pRegexpTypeTag, &p))
		sq_throwerror(v, INVALID_TYPE_TAG);
	else if (!p)
		sq_throwerror(v, REGEXP_INVALID);
	return static_cast<SQRex*>(p);
}

SQInteger ReleaseRegexp(SQUserPointer p, SQInteger)
{
	sqstd_rex_free(static_cast<SQRex*>(p));
	return 1;
}

// regexp(pattern): compiled as the library's constructor compiles it, once the instance is known to be a regexp and
// the pattern can be had.
SQInteger RegexpConstructor(HSQUIRRELVM v)
{
	// The library's constructor takes any this, and compiles the pattern before it finds that it cannot keep it.
	SQUserPointer pOld = nullptr;
	if (!GetTagged(v, 1, g_pRegexpTypeTag, &pOld))
		return sq_throwerror(v, INVALID_TYPE_TAG);
	// The library sizes the compiled pattern by its length: nothing at all for an empty one.
	const SQInteger iLength = sq_getsize(v, 2);
	if (iLength == 0)
		return sq_throwerror(v, EMPTY_EXPRESSION);
	if (!CanAllocate(iLength, PATTERN_BYTES))
		return sq_throwerror(v, OUT_OF_MEMORY);
	const SQChar* szPattern = nullptr;
	const SQChar* szError = nullptr;
	sq_getstring(v, 2, &szPattern);
	SQRex* pRex = sqstd_rex_compile(szPattern, &szError);
	if (!pRex)
		return sq_throwerror(v, szError);
	// A constructor run again replaces the pattern, which the library would leave behind.
	const SQRELEASEHOOK pfnRelease = pOld ? sq_getreleasehook(v, 1) : nullptr;
	sq_setinstanceup(v, 1, pRex);
	sq_setreleasehook(v, 1, ReleaseRegexp);
	if (pfnRelease)
		pfnRelease(pOld, 0);
	return 0;
}

// regexp.match(text).
SQInteger RegexpMatchFunction(HSQUIRRELVM v)
{
	SQRex* pRex = GetRegexp(v);
	if (!pRex)
		return SQ_ERROR;
	const SQChar* szText = nullptr;
	sq_getstring(v, 2, &szText);
	sq_pushbool(v, sqstd_rex_match(pRex, szText) == SQTrue ? SQTrue : SQFalse);
	return 1;
}

// regexp.subexpcount().
SQInteger RegexpCountFunction(HSQUIRRELVM v)
{
	SQRex* pRex = GetRegexp(v);
	if (!pRex)
		return SQ_ERROR;
	sq_pushinteger(v, sqstd_rex_getsubexpcount(pRex));
	return 1;
}

// {begin = , end = }: where a match lies in the text, as the library gives it.
void PushMatch(HSQUIRRELVM v, const SQChar* szText, const SQChar* pBegin, const SQChar* pEnd)
{
	sq_newtable(v);
	sq_pushstring(v, "begin", -1);
	sq_pushinteger(v, pBegin - szText);
	sq_rawset(v, -3);
	sq_pushstring(v, "end", -1);
	sq_pushinteger(v, pEnd - szText);
	sq_rawset(v, -3);
}

// regexp.search(text[, start]) (bCapture false) and regexp.capture(text[, start]): the first match from start on, and
// for capture each subexpression's (an empty one at 0). The library starts at any distance from the text.
template <bool bCapture>
SQInteger RegexpSearchFunction(HSQUIRRELVM v)
{
	SQRex* pRex = GetRegexp(v);
	if (!pRex)
		return SQ_ERROR;
	const SQChar* szText = nullptr;
	sq_getstring(v, 2, &szText);
	SQInteger iStart = 0;
	if (sq_gettop(v) > 2)
		sq_getinteger(v, 3, &iStart);
	if (iStart < 0 || iStart > sq_getsize(v, 2))
		return sq_throwerror(v, START_OUT_OF_RANGE);
	const SQChar* pBegin = nullptr;
	const SQChar* pEnd = nullptr;
	if (sqstd_rex_search(pRex, szText + iStart, &pBegin, &pEnd) != SQTrue)
		return 0;
	if (!bCapture)
	{
		PushMatch(v, szText, pBegin, pEnd);
		return 1;
	}
	const SQInteger iCount = sqstd_rex_getsubexpcount(pRex);
	sq_newarray(v, 0);
	for (SQInteger i = 0; i < iCount; i++)
	{
		SQRexMatch Match;
		sqstd_rex_getsubexp(pRex, i, &Match);
		if (Match.len > 0)
			PushMatch(v, szText, Match.begin, Match.begin + Match.len);
		else
			PushMatch(v, szText, szText, szText);
		sq_arrayappend(v, -2);
	}
	return 1;
}

// A clone of a regexp would have no compiled pattern.
SQInteger RegexpClonedFunction(HSQUIRRELVM v)
{
	return sq_throwerror(v, NOT_CLONABLE);
}

bool IsDirectiveFlag(SQChar c)
{
	return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool IsDigit(SQChar c)
{
	return c >= '0' && c <= '9';
}

// The bytes a format directive may have between "%" and the conversion: flags, digits and the point.
class CDirectiveBytes
{
public:
	CDirectiveBytes()
	{
		for (unsigned i = 0; i < 256; i++)
			m_bDirective[i] = IsDirectiveFlag(static_cast<SQChar>(i)) || IsDigit(static_cast<SQChar>(i)) || i == '.';
	}
	bool Has(SQChar c) const { return m_bDirective[static_cast<unsigned char>(c)]; }

private:
	std::array<bool, 256> m_bDirective;
};

const CDirectiveBytes g_DirectiveBytes;

// Whether format, reading its text (of iSize bytes, and the zero byte after them) and parameters from left to right as
// the library does, would copy a format directive past the end of its buffer before it stops at an error of its own: a
// missing parameter, a width or precision of three digits or more, a directive of more than 20 characters, a
// parameter of the wrong kind (asked for with the interface's own functions, as the library asks), a conversion it
// does not know.
bool OverflowsDirectiveBuffer(HSQUIRRELVM v, SQInteger iTop, const SQChar* szFormat, SQInteger iSize)
{
	// Most texts have no run of directive bytes after a "%" long enough to matter: those need no closer look.
	constexpr SQInteger SHORTEST_OVERFLOWING =
		static_cast<SQInteger>(DIRECTIVE_BUFFER_BYTES - DIRECTIVE_FIXED_BYTES - INTEGER_DIRECTIVE_EXTRA_BYTES) + 1;
	const SQChar* const pEnd = szFormat + iSize;
	const SQChar* p = szFormat;
	bool bLong = false;
	while (!bLong && (p = static_cast<const SQChar*>(memchr(p, '%', static_cast<size_t>(pEnd - p)))) != nullptr)
	{
		// The zero byte after the text ends a run at the latest.
		const SQChar* pDirective = ++p;
		while (g_DirectiveBytes.Has(*p))
			p++;
		bLong = p - pDirective >= SHORTEST_OVERFLOWING;
	}
	if (!bLong)
		return false;
	SQInteger iParameter = 3;
	// Squirrel's strings end with a zero byte after their length, which the library reads as well.
	for (SQInteger n = 0; n < iSize;)
	{
		if (szFormat[n] != '%')
		{
			n++;
			continue;
		}
		if (szFormat[n + 1] == '%')
		{
			n += 2;
			continue;
		}
		if (iParameter > iTop)
			return false;
		const SQInteger iStart = ++n;
		while (IsDirectiveFlag(szFormat[n]))
			n++;
		for (int iDigits = 0; IsDigit(szFormat[n]); n++)
		{
			if (++iDigits > MAX_DIRECTIVE_DIGITS)
				return false;
		}
		if (szFormat[n] == '.')
		{
			n++;
			for (int iDigits = 0; IsDigit(szFormat[n]); n++)
			{
				if (++iDigits > MAX_DIRECTIVE_DIGITS)
					return false;
			}
		}
		// The directive as copied, whatever the conversion (it is copied before the conversion is looked at).
		const size_t Bytes = static_cast<size_t>(n - iStart) + DIRECTIVE_FIXED_BYTES;
		if (Bytes > DIRECTIVE_BUFFER_BYTES)
			return true;
		const SQChar* szDummy = nullptr;
		SQInteger iDummy = 0;
		SQFloat fDummy = 0;
		switch (szFormat[n])
		{
		case 's':
			if (SQ_FAILED(sq_getstring(v, iParameter, &szDummy)))
				return false;
			break;
		case 'i':
		case 'd':
		case 'o':
		case 'u':
		case 'x':
		case 'X':
			if (SQ_FAILED(sq_getinteger(v, iParameter, &iDummy)))
				return false;
			if (Bytes + INTEGER_DIRECTIVE_EXTRA_BYTES > DIRECTIVE_BUFFER_BYTES)
				return true;
			break;
		case 'c':
			if (SQ_FAILED(sq_getinteger(v, iParameter, &iDummy)))
				return false;
			break;
		case 'f':
		case 'g':
		case 'G':
		case 'e':
		case 'E':
			if (SQ_FAILED(sq_getfloat(v, iParameter, &fDummy)))
				return false;
			break;
		default:
			return false;
		}
		n++;
		iParameter++;
	}
	return false;
}

// format(text, ...): the library's own formatting, once its scratch pad is sure to be had and every format directive
// it reaches fits its buffer.
SQInteger FormatFunction(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	const SQChar* szFormat = nullptr;
	sq_getstring(v, 2, &szFormat);
	const SQInteger iSize = sq_getsize(v, 2);
	size_t Bytes = static_cast<size_t>(iSize) + FORMAT_EXTRA_BYTES;
	for (SQInteger i = 3; i <= iTop; i++)
		Bytes += CONVERSION_BYTES + (sq_gettype(v, i) == OT_STRING ? static_cast<size_t>(sq_getsize(v, i)) : 0);
	if (!CanAllocatePad(Bytes))
		return sq_throwerror(v, OUT_OF_MEMORY);
	if (OverflowsDirectiveBuffer(v, iTop, szFormat, iSize))
		return sq_throwerror(v, FORMAT_TOO_LONG);
	SQChar* pText = nullptr;
	SQInteger iLength = 0;
	if (SQ_FAILED(sqstd_format(v, 2, &iLength, &pText)))
		return SQ_ERROR;
	sq_pushstring(v, pText, iLength);
	return 1;
}

// How escape() writes each byte: what the library writes for those below 0x80 (printable ones as themselves, a
// backslash, a quote and an apostrophe after a backslash, a zero byte as \0, the other control bytes as \x and two hex
// digits), and \x and two hex digits for the others too. The library writes those as \xffffff and two more (its char
// is signed), ten bytes where it made room for four, and it cuts a control byte's form to \x, one digit and a zero byte
// when the text is that one byte; a string literal reads \x and two hex digits back as the byte, which these forms
// keep.
class CEscapes
{
public:
	CEscapes()
	{
		static const char s_szHex[] = "0123456789abcdef";
		for (unsigned i = 0; i < 256; i++)
		{
			char* p = m_Forms[i].data();
			if (i >= 0x20 && i < 0x7F && i != '\\' && i != '"' && i != '\'')
				*p++ = static_cast<char>(i);
			else if (i == '\\' || i == '"' || i == '\'' || i == 0)
			{
				*p++ = '\\';
				*p++ = i == 0 ? '0' : static_cast<char>(i);
			}
			else
			{
				*p++ = '\\';
				*p++ = 'x';
				*p++ = s_szHex[i >> 4];
				*p++ = s_szHex[i & 0xF];
			}
			m_Lengths[i] = static_cast<uint8_t>(p - m_Forms[i].data());
		}
	}

	size_t GetLength(unsigned char c) const { return m_Lengths[c]; }
	SQChar* Write(unsigned char c, SQChar* p) const
	{
		memcpy(p, m_Forms[c].data(), m_Lengths[c]);
		return p + m_Lengths[c];
	}

private:
	std::array<std::array<char, 4>, 256> m_Forms;
	std::array<uint8_t, 256> m_Lengths;
};

const CEscapes g_Escapes;

// escape(text): in the scratch pad, as the library makes it, and pushed as a new string.
SQInteger EscapeFunction(HSQUIRRELVM v)
{
	const SQChar* szText = nullptr;
	sq_getstring(v, 2, &szText);
	const unsigned char* pText = reinterpret_cast<const unsigned char*>(szText);
	const size_t Length = static_cast<size_t>(sq_getsize(v, 2));
	size_t Escaped = 0;
	for (size_t i = 0; i < Length; i++)
		Escaped += g_Escapes.GetLength(pText[i]);
	// Nothing to escape: the text itself, as the library hands it back.
	if (Escaped == Length)
	{
		sq_push(v, 2);
		return 1;
	}
	// The pad, and the string made from it.
	if (!CanAllocatePad(Escaped, Escaped))
		return sq_throwerror(v, OUT_OF_MEMORY);
	SQChar* pOut = sq_getscratchpad(v, static_cast<SQInteger>(Escaped));
	SQChar* p = pOut;
	for (size_t i = 0; i < Length; i++)
		p = g_Escapes.Write(pText[i], p);
	sq_pushstring(v, pOut, static_cast<SQInteger>(Escaped));
	return 1;
}

// Deeper than any stack of calls can be.
constexpr SQInteger MAX_STACK_LEVEL = SQInteger(1) << 40;

// getstackinfos(level): the library indexes its calls with the level as given, so a negative one reads outside them.
// There is no frame below the native itself: null, as for a level above the outermost call.
SQInteger GetStackInfosFunction(HSQUIRRELVM v)
{
	SQInteger iLevel = 0;
	sq_getinteger(v, 2, &iLevel);
	if (iLevel < 0 || iLevel > MAX_STACK_LEVEL)
		return 0;
	// The library's native counts from its own frame, which lies above this one.
	const SQInteger iOriginal = sq_gettop(v);
	sq_pushinteger(v, iLevel == 0 ? 0 : iLevel + 1);
	return CallLibrary(v, iOriginal, iOriginal + 1);
}

// Stores a native under szName in the table or class on top of the stack, in place of the one there; with bWrap the
// old one is its free variable. iParameters and szMask: Squirrel's parameter check, none when szMask is null.
bool Replace(HSQUIRRELVM v, const char* szName, SQFUNCTION pfnFunction, bool bWrap = true,
	SQInteger iParameters = 0, const char* szMask = nullptr)
{
	const SQInteger iTop = sq_gettop(v);
	sq_pushstring(v, szName, -1);
	sq_pushstring(v, szName, -1);
	if (SQ_FAILED(sq_rawget(v, -3)) || sq_gettype(v, -1) != OT_NATIVECLOSURE)
	{
		sq_settop(v, iTop);
		return false;
	}
	if (!bWrap)
		sq_pop(v, 1);
	sq_newclosure(v, pfnFunction, bWrap ? 1 : 0);
	sq_setnativeclosurename(v, -1, szName);
	if (szMask)
		sq_setparamscheck(v, iParameters, szMask);
	const bool bStored = SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
	sq_settop(v, iTop);
	return bStored;
}

// Sets the clone hook of the class on top of the stack: a native with the nFree values above the class as its free
// variables.
bool SetClonedHook(HSQUIRRELVM v, SQFUNCTION pfnFunction, SQUnsignedInteger nFree)
{
	SquirrelUtil::PushClosure(v, pfnFunction, nFree, "_cloned", "xx");
	sq_pushstring(v, "_cloned", -1);
	sq_push(v, -2);
	sq_remove(v, -3);
	return SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
}

// Pushes the class the registry keeps under szName.
bool PushRegistryClass(HSQUIRRELVM v, const char* szName)
{
	sq_pushregistrytable(v);
	sq_pushstring(v, szName, -1);
	const bool bFound = SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS;
	sq_remove(v, -2);
	return bFound;
}

// readblob and writeblob of the stream class and of each class derived from it when the library was registered:
// every class has its own copies.
bool GuardStreamClass(HSQUIRRELVM v, const char* szRegistryName)
{
	return PushRegistryClass(v, szRegistryName) && Replace(v, "readblob", ReadBlobFunction) &&
		Replace(v, "writeblob", WriteBlobFunction);
}

bool GuardBlobClass(HSQUIRRELVM v)
{
	if (!GuardStreamClass(v, "std_blob") || SQ_FAILED(sq_gettypetag(v, -1, &g_pBlobTypeTag)) || !g_pBlobTypeTag)
		return false;
	// The clone hook makes the copy with the library's constructor.
	sq_pushstring(v, "constructor", -1);
	return SQ_SUCCEEDED(sq_rawget(v, -2)) && SetClonedHook(v, BlobClonedFunction, 1) &&
		Replace(v, "constructor", BlobConstructor) && Replace(v, "resize", BlobResizeFunction);
}

bool GuardRegexpClass(HSQUIRRELVM v)
{
	sq_pushroottable(v);
	sq_pushstring(v, "regexp", -1);
	if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS ||
		SQ_FAILED(sq_gettypetag(v, -1, &g_pRegexpTypeTag)))
		return false;
	if (!g_pRegexpTypeTag)
	{
		g_pRegexpTypeTag = &g_RegexpTypeTag;
		sq_settypetag(v, -1, g_pRegexpTypeTag);
	}
	// The library's parameter masks.
	return Replace(v, "constructor", RegexpConstructor, false, 2, ".s") &&
		Replace(v, "match", RegexpMatchFunction, false, 2, "xs") &&
		Replace(v, "subexpcount", RegexpCountFunction, false, 1, "x") &&
		Replace(v, "search", RegexpSearchFunction<false>, false, -2, "xsn") &&
		Replace(v, "capture", RegexpSearchFunction<true>, false, -2, "xsn") &&
		SetClonedHook(v, RegexpClonedFunction, 0);
}

bool GuardFunctions(HSQUIRRELVM v)
{
	sq_pushroottable(v);
	// The library's parameter masks.
	if (!Replace(v, "array", NewArrayFunction, true, -2, ".n") ||
		!Replace(v, "getstackinfos", GetStackInfosFunction, true, 2, ".n") ||
		!Replace(v, "format", FormatFunction, false, -2, ".s") || !Replace(v, "escape", EscapeFunction, false, 2, ".s"))
		return false;
	sq_pop(v, 1);
	return SQ_SUCCEEDED(sq_getdefaultdelegate(v, OT_ARRAY)) &&
		Replace(v, "resize", ArrayResizeFunction, true, -2, "an");
}
}

bool SqStandardLibrary::Guard(HSQUIRRELVM v)
{
	const SQInteger iTop = sq_gettop(v);
	bool bGuarded = GuardStreamClass(v, "std_stream");
	sq_settop(v, iTop);
	bGuarded = bGuarded && GuardStreamClass(v, "std_file");
	sq_settop(v, iTop);
	bGuarded = bGuarded && GuardBlobClass(v);
	sq_settop(v, iTop);
	bGuarded = bGuarded && GuardRegexpClass(v);
	sq_settop(v, iTop);
	bGuarded = bGuarded && GuardFunctions(v);
	sq_settop(v, iTop);
	return bGuarded;
}
