/*
 * Turns a seed into reproducible fuzz scripts for each language. SetLibrary builds, per language,
 * a list of targets: registry entries, library entries, Squirrel's delegate methods and each
 * scenario eight times. Generate maps a running case index to a round and a slot in that round's
 * cached permutation of the list. CaseCode writes the call for the chosen target from a random
 * stream derived from seed, language and index, so any case can be rebuilt alone. Batch joins
 * cases into one script, adding the prelude, pool seeds and warm-up calls, with a marker before
 * each case and one at the end.
 */
#include "Fuzz/ScriptGenerator.h"

#include <cctype>

#include "Fuzz/FuzzRandom.h"
#include "Fuzz/HostileValues.h"
#include "Fuzz/Scenarios.h"

namespace Fuzz
{
using ServerTest::JAVASCRIPT;
using ServerTest::LUA;
using ServerTest::SQUIRREL;

namespace
{
// SetLibrary appends every scenario this many times, so each permutation draws each scenario eight
// times in a round.
constexpr int SCENARIO_CASES_A_ROUND = 8;

// Squirrel's default delegates: the methods every value of a type has, which no census can list. Each with values
// of its type to call them on.
struct tDelegate
{
	// Matched against a LIBRARY_METHOD target's path by FindDelegate.
	const char* m_szType;
	std::vector<std::string> m_Methods;
	// Squirrel expressions that yield a value of the type, from plain ones to edge values such as
	// the lowest integer, NaN or a cycle.
	std::vector<std::string> m_Receivers;
};

// Built once on first use; FindDelegate hands out pointers into it, which stay valid because the
// vector is never changed.
const std::vector<tDelegate>& SquirrelDelegates()
{
	static const std::vector<tDelegate> s_Delegates = {
		{"integer", {"tofloat", "tostring", "tointeger", "tochar", "weakref"},
			{"5", "-1", "(-0x7fffffffffffffff - 1)", "0x7fffffff"}},
		{"float", {"tofloat", "tointeger", "tostring", "tochar", "weakref"}, {"1.5", "(0.0 / 0.0)", "1e30"}},
		{"string", {"len", "tointeger", "tofloat", "tostring", "slice", "find", "tolower", "toupper", "weakref"},
			{"\"abc\"", "fz.rep(\"\\xd0\\x9f\", 30)", "\"\"", "\"0x7fffffffffffffff\""}},
		{"table",
			{"len", "rawget", "rawset", "rawdelete", "rawin", "weakref", "tostring", "clear", "setdelegate",
				"getdelegate"},
			{"{a = 1}", "fz.chain(10)", "fz.cycle(2)", "{}"}},
		{"array",
			{"len", "append", "push", "extend", "pop", "top", "insert", "remove", "resize", "sort", "reverse", "slice",
				"weakref", "tostring", "clear", "map", "apply", "reduce", "filter", "find"},
			{"[1, 2, 3]", "fz.list(13, 1)", "fz.deep(5)", "[]", "[\"b\", \"a\"]"}},
		{"function",
			{"call", "pcall", "acall", "pacall", "weakref", "tostring", "bindenv", "getinfos", "setroot", "getroot"},
			{"fz.collect", "fz.defaults", "fz.throwing", "array", "(function(a, b = 1) { return a; })"}},
		{"generator", {"getstatus", "weakref", "tostring"}, {"(function() { yield 1; })()"}},
		{"thread", {"call", "wakeup", "wakeupthrow", "getstatus", "weakref", "tostring", "getstackinfos"},
			{"newthread(fz.collect)", "newthread(fz.defaults)"}},
		{"class",
			{"getattributes", "setattributes", "rawget", "rawset", "rawin", "weakref", "tostring", "newmember",
				"rawnewmember", "instance", "getbase"},
			{"blob", "(class {})", "Vec3"}},
		{"instance", {"getclass", "rawget", "rawset", "rawin", "weakref", "tostring"},
			{"blob(4)", "Vec3(1, 2, 3)", "regexp(\"a\")"}},
		{"weakref", {"ref", "weakref", "tostring"}, {"[1].weakref()", "{}.weakref()"}},
	};
	return s_Delegates;
}

// A linear search that returns nullptr for paths such as "file" or "blob", which CaseCode then
// treats as classes.
const tDelegate* FindDelegate(const std::string& Type)
{
	for (const tDelegate& Delegate : SquirrelDelegates())
	{
		if (Type == Delegate.m_szType)
			return &Delegate;
	}
	return nullptr;
}

// Lua ends a statement with a newline alone; JavaScript and Squirrel also get a semicolon.
std::string Statement(eLanguage L, const std::string& Text)
{
	return Text + (L == LUA ? "\n" : ";\n");
}

// Only JavaScript declares with "var"; Lua and Squirrel share "local".
std::string Local(eLanguage L, const std::string& Name, const std::string& Value)
{
	return Statement(L, (L == JAVASCRIPT ? "var " : "local ") + Name + " = " + Value);
}

// A number below 64 as text, passed to fz.inst and fz.pick as a slot.
std::string Index(CFuzzRandom& Random)
{
	return std::to_string(Random.Below(64));
}

// Arguments for a mask: declarations of a1, a2, ... and the list "a1, a2". Mostly as many as the mask asks for,
// sometimes fewer or more, and now and then a long list.
std::string Arguments(eLanguage L, const std::string& Mask, CFuzzRandom& Random, const CScriptInterface& Interface,
	std::string& Declarations)
{
	// Mask letters: 't' is skipped, '|' makes the kinds after it optional, and '*' repeats the
	// last kind. Required counts kinds seen before either marker, so it never exceeds
	// Kinds.size().
	std::string Kinds;
	size_t Required = 0;
	bool bOptional = false;
	bool bRepeat = false;
	for (char c : Mask)
	{
		if (c == 't')
			continue;
		if (c == '|')
			bOptional = true;
		else if (c == '*')
			bRepeat = true;
		else
		{
			Kinds += c;
			if (!bOptional && !bRepeat)
				Required++;
		}
	}
	// Extra arguments past the mask reuse the repeated kind, or '.' when the mask has no '*'.
	const char cRepeated = bRepeat && !Kinds.empty() ? Kinds.back() : '.';
	// By default the count runs from the required ones up to all kinds. For "si|f", Kinds is "sif"
	// and Required is 2, so Count is 2 or 3.
	size_t Count = Required + Random.Index(Kinds.size() - Required + 1);
	// Out of 25 rolls, 2 give too few arguments, 2 give one to three too many, and 1 gives a list
	// of 13 to 40. With '*', 7 more add up to four repeats.
	const uint64_t uiRoll = Random.Below(25);
	if (uiRoll < 2)
		Count = Random.Index(Required + 1);
	else if (uiRoll < 4)
		Count += 1 + Random.Index(3);
	else if (uiRoll < 5)
		Count = 13 + Random.Index(28);
	else if (bRepeat && uiRoll < 12)
		Count += Random.Index(5);
	std::string List;
	for (size_t i = 0; i < Count; i++)
	{
		// For mask "i" and a count of 3, a1 gets an 'i' value and a2 and a3 get '.' values.
		const char cKind = i < Kinds.size() ? Kinds[i] : cRepeated;
		const std::string Name = "a" + std::to_string(i + 1);
		Declarations += Local(L, Name, ArgumentValue(L, cKind, Random, Interface));
		List += (i > 0 ? ", " : "") + Name;
	}
	return List;
}

// A call of the function expression with the list, now and then through one of the language's call forwarders.
std::string Call(eLanguage L, const std::string& Function, const std::string& List, CFuzzRandom& Random)
{
	// One call in six goes through a forwarder, so that a native function runs with a caller other
	// than plain script code.
	const bool bForward = Random.Chance(1, 6);
	if (!bForward)
		return Function + "(" + List + ")";
	// Rest starts with a comma so the list can follow a first argument such as this. An empty list
	// adds nothing.
	const std::string Rest = List.empty() ? "" : ", " + List;
	if (L == LUA)
		return Random.Chance(1, 2) ? "select(2, pcall(" + Function + Rest + "))"
								   : "coroutine.wrap(" + Function + ")(" + List + ")";
	if (L == JAVASCRIPT)
		return Random.Chance(1, 2) ? Function + ".apply(null, [" + List + "])"
								   : "Reflect.apply(" + Function + ", undefined, [" + List + "])";
	// Squirrel forwarders pass this as the environment. acall and pacall take it as the first
	// element of an array, and newthread runs the function in a new thread.
	switch (Random.Below(5))
	{
	case 0:
		return Function + ".call(this" + Rest + ")";
	case 1:
		return Function + ".pcall(this" + Rest + ")";
	case 2:
		return Function + ".acall([this" + Rest + "])";
	case 3:
		return Function + ".pacall([this" + Rest + "])";
	default:
		return "newthread(" + Function + ").call(" + List + ")";
	}
}

// Library functions take values of any kind.
std::string AnyArguments(eLanguage L, CFuzzRandom& Random, const CScriptInterface& Interface,
	std::string& Declarations)
{
	// The masks give zero to four arguments of any kind, or a few of string, integer or float.
	static const char* const s_rgszMasks[] = {"", ".", "..", "...", "....", "|.", "s", "si", "ss", "i", "ii", "f"};
	return Arguments(L, s_rgszMasks[Random.Index(sizeof(s_rgszMasks) / sizeof(s_rgszMasks[0]))], Random, Interface,
		Declarations);
}

// Both forms catch whatever the code throws, so one failing case does not end the batch.
std::string Wrapped(eLanguage L, const std::string& Code)
{
	if (L == LUA)
		return "pcall(function()\n" + Code + "end)\n";
	return "try { (function() {\n" + Code + "})(); } catch (e) {}\n";
}
}

CScriptGenerator::CScriptGenerator(const CScriptInterface& Interface, uint64_t uiSeed)
	: m_Interface(Interface), m_uiSeed(uiSeed)
{
	// Gives every language a list from the interface alone until a library is set for it.
	for (int L = 0; L < ServerTest::LANGUAGE_COUNT; L++)
		SetLibrary(static_cast<eLanguage>(L), {});
}

void CScriptGenerator::SetLibrary(eLanguage Language, const std::vector<tTarget>& Library)
{
	// The list is rebuilt from scratch, so calling SetLibrary again replaces the earlier library
	// rather than adding to it.
	std::vector<tTarget>& Targets = m_Targets[Language];
	Targets = m_Interface.GetTargets();
	Targets.insert(Targets.end(), Library.begin(), Library.end());
	if (Language == SQUIRREL)
	{
		// Delegate methods become LIBRARY_METHOD targets whose path is the value type, which
		// CaseCode looks up again with FindDelegate.
		for (const tDelegate& Delegate : SquirrelDelegates())
		{
			for (const std::string& Method : Delegate.m_Methods)
			{
				tTarget Target;
				Target.m_Kind = eTargetKind::LIBRARY_METHOD;
				Target.m_Path = Delegate.m_szType;
				Target.m_Name = Method;
				Targets.push_back(Target);
			}
		}
	}
	// The scenarios aim at faults a single call does not reach, each with sizes from harmless to far past where a
	// library failed: each has eight cases a round.
	for (int i = 0; i < SCENARIO_CASES_A_ROUND; i++)
	{
		for (int iScenario : ScenariosOf(Language))
		{
			tTarget Target;
			Target.m_Kind = eTargetKind::SCENARIO;
			Target.m_iScenario = iScenario;
			Targets.push_back(Target);
		}
	}
	// Cached orders were permutations of the old list's size; left in place they would pick the
	// wrong targets or slots past the end.
	m_Orders.clear();
}

std::string CScriptGenerator::DescribeTarget(eLanguage Language, size_t Target) const
{
	return m_Interface.Describe(m_Targets[Language][Target]);
}

const std::vector<size_t>& CScriptGenerator::Order(eLanguage Language, uint64_t uiRound) const
{
	const auto Key = std::make_pair(static_cast<int>(Language), uiRound);
	auto Found = m_Orders.find(Key);
	if (Found == m_Orders.end())
	{
		// Offsetting the language by 100 keeps the order stream apart from the case streams, which
		// derive from the bare language.
		CFuzzRandom Random(CFuzzRandom::Derive(m_uiSeed, 100 + Language, uiRound));
		Found = m_Orders.emplace(Key, Random.Permutation(m_Targets[Language].size())).first;
	}
	return Found->second;
}

tCase CScriptGenerator::Generate(eLanguage Language, uint64_t uiIndex) const
{
	const size_t Count = m_Targets[Language].size();
	tCase Case;
	Case.m_Language = Language;
	Case.m_uiIndex = uiIndex;
	// With 50 targets, index 123 is slot 23 of round 2's permutation, so each target comes up once
	// a round.
	Case.m_Target = Order(Language, uiIndex / Count)[uiIndex % Count];
	const tTarget& Target = m_Targets[Language][Case.m_Target];
	Case.m_Label = m_Interface.Describe(Target);
	// The stream depends only on seed, language and index, so one case can be regenerated without
	// the ones before it.
	CFuzzRandom Random(CFuzzRandom::Derive(m_uiSeed, Language, uiIndex));
	Case.m_Code = CaseCode(Language, Target, Random, Case.m_bOwnFile);
	return Case;
}

std::string CScriptGenerator::CaseCode(eLanguage L, const tTarget& Target, CFuzzRandom& Random, bool& bOwnFile) const
{
	std::string Code;
	switch (Target.m_Kind)
	{
	case eTargetKind::FUNCTION:
	{
		const std::string List = Arguments(L, Target.m_Mask, Random, m_Interface, Code);
		return Code + Statement(L, "fz.keep(" + Call(L, Access(L, Target.m_Path), List, Random) + ")");
	}
	case eTargetKind::CONSTRUCTOR:
	{
		const std::string List = Arguments(L, Random.Chance(1, 2) ? "|ffff" : "|....", Random, m_Interface, Code);
		return Code + Statement(L, "fz.keep(" + std::string(L == JAVASCRIPT ? "new " : "") + Access(L, Target.m_Path) + "(" +
									   List + "))");
	}
	case eTargetKind::PROPERTY:
		// Writable properties are written half the time. Read-only ones are still written one time
		// in eight.
		if (!Target.m_bReadOnly ? Random.Chance(1, 2) : Random.Chance(1, 8))
			return Local(L, "v", ArgumentValue(L, MaskOfType(Target.m_Type), Random, m_Interface)) +
				Statement(L, Access(L, Target.m_Path) + " = v");
		return Statement(L, "fz.keep(" + Access(L, Target.m_Path) + ")");
	case eTargetKind::METHOD:
	case eTargetKind::CLASS_PROPERTY:
	{
		const std::vector<tClassInfo>& Classes = m_Interface.GetClasses();
		const std::string Class = Access(L, Target.m_Path);
		// The receiver: an instance of the class, of another class, one no constructor made, or anything.
		const uint64_t uiRoll = Random.Below(20);
		bool bRightClass = false;
		std::string Receiver;
		if (uiRoll < 12)
		{
			bRightClass = true;
			// Falls back from a pooled instance to a freshly made one, then to any pooled value.
			// The JavaScript and Squirrel texts are the same.
			Receiver = L == LUA ? "fz.inst(" + Class + ", " + Index(Random) + ") or fz.make(" + Class + ") or fz.pick(" +
					Index(Random) + ")"
				: L == JAVASCRIPT ? "fz.inst(" + Class + ", " + Index(Random) + ") || fz.make(" + Class + ") || fz.pick(" +
					Index(Random) + ")"
								  : "fz.inst(" + Class + ", " + Index(Random) + ") || fz.make(" + Class + ") || fz.pick(" +
					Index(Random) + ")";
		}
		else if (uiRoll < 15 && !Classes.empty())
		{
			const std::string Other = Access(L, Random.Pick(Classes).m_Path);
			Receiver = "fz.inst(" + Other + ", " + Index(Random) + ")";
			Receiver += (L == LUA ? " or fz.make(" : " || fz.make(") + Other + ")";
		}
		else if (uiRoll < 17)
			Receiver = L == LUA ? "setmetatable({}, " + Class + ")"
				: L == JAVASCRIPT ? "Object.create(" + Class + ".prototype)"
								  : Class + ".instance()";
		else
			Receiver = HostileValue(L, Random);
		Code = Local(L, "o", Receiver);
		// A wrong receiver is always reached through the class, since calling a method on it would
		// only find its own. The right receiver goes through the class one time in four.
		const bool bThroughClass = !bRightClass || Random.Chance(1, 4);
		if (Target.m_Kind == eTargetKind::METHOD)
		{
			const std::string List = Arguments(L, Target.m_Mask, Random, m_Interface, Code);
			const std::string Rest = List.empty() ? "" : ", " + List;
			if (!bThroughClass)
				return Code + Statement(L, "fz.keep(" + MethodCall(L, "o", Target.m_Name, List) + ")");
			if (L == LUA)
				return Code + Statement(L, "fz.keep(" + Member(L, Class, Target.m_Name) + "(o" + Rest + "))");
			if (L == JAVASCRIPT)
				return Code +
					Statement(L, "fz.keep(" + Member(L, Class + ".prototype", Target.m_Name) + ".call(o" + Rest + "))");
			return Code + Statement(L, "fz.keep(" + Member(L, Class, Target.m_Name) + ".call(o" + Rest + "))");
		}
		const bool bWrite = !Target.m_bReadOnly ? Random.Chance(1, 2) : Random.Chance(1, 8);
		const std::string Quoted = Quote(L, Target.m_Name);
		if (bWrite)
		{
			Code += Local(L, "v", ArgumentValue(L, MaskOfType(Target.m_Type), Random, m_Interface));
			// Lua calls the class's __newindex directly, and JavaScript calls the property's
			// setter. Squirrel has no such form and falls through to a plain member write.
			if (bThroughClass && L == LUA)
				return Code + Statement(L, Class + ".__newindex(o, " + Quoted + ", v)");
			if (bThroughClass && L == JAVASCRIPT)
				return Code + Statement(L, "fz.prop(" + Class + ", " + Quoted + ").set.call(o, v)");
			return Code + Statement(L, Member(L, "o", Target.m_Name) + " = v");
		}
		if (bThroughClass && L == LUA)
			return Code + Statement(L, "fz.keep(" + Class + ".__index(o, " + Quoted + "))");
		if (bThroughClass && L == JAVASCRIPT)
			return Code + Statement(L, "fz.keep(fz.prop(" + Class + ", " + Quoted + ").get.call(o))");
		return Code + Statement(L, "fz.keep(" + Member(L, "o", Target.m_Name) + ")");
	}
	case eTargetKind::LIBRARY_FUNCTION:
	{
		const std::string List = AnyArguments(L, Random, m_Interface, Code);
		// A JavaScript global with no dot and a capitalised name is called with new half the time.
		const bool bConstructor = L == JAVASCRIPT && Target.m_Path.find('.') == std::string::npos &&
			isupper(static_cast<unsigned char>(Target.m_Path[0])) && Random.Chance(1, 2);
		if (bConstructor)
			return Code + Statement(L, "fz.keep(new " + Access(L, Target.m_Path) + "(" + List + "))");
		return Code + Statement(L, "fz.keep(" + Call(L, Access(L, Target.m_Path), List, Random) + ")");
	}
	case eTargetKind::LIBRARY_METHOD:
	{
		const bool bRight = Random.Chance(3, 4);
		std::string Receiver;
		std::string Function;
		if (L == LUA)
		{
			// Lua library methods are taken from the file handle metatable's __index, and called
			// on io.stdout, io.stderr or a hostile value.
			Receiver = bRight ? (Random.Chance(1, 2) ? "io.stdout" : "io.stderr") : HostileValue(L, Random);
			Function = Member(L, "getmetatable(io.stdout).__index", Target.m_Name);
		}
		else if (L == JAVASCRIPT)
		{
			Receiver = bRight ? "fz.inst(" + Target.m_Path + ", " + Index(Random) + ") || fz.make(" + Target.m_Path + ")"
							  : HostileValue(L, Random);
			Function = Member(L, Target.m_Path + ".prototype", Target.m_Name);
		}
		else if (const tDelegate* pDelegate = FindDelegate(Target.m_Path))
		{
			// A wrong receiver is either a value made for another delegate type or a hostile
			// value.
			if (bRight)
				Receiver = Random.Pick(pDelegate->m_Receivers);
			else
				Receiver = Random.Chance(1, 2) ? Random.Pick(Random.Pick(SquirrelDelegates()).m_Receivers)
											   : HostileValue(L, Random);
		}
		else
		{
			// The file class has no global name, so it is reached through stdout.getclass().
			const std::string Class = Target.m_Path == "file" ? "stdout.getclass()" : Target.m_Path;
			const std::string Made = Target.m_Path == "file" ? (Random.Chance(1, 2) ? "stdout" : "stderr")
				: Target.m_Path == "blob"                      ? "blob(16)"
				: Target.m_Path == "regexp"                    ? "regexp(\"a+(b)\")"
															   : "fz.make(" + Class + ")";
			Receiver = bRight ? "fz.inst(" + Class + ", " + Index(Random) + ") || " + Made : HostileValue(L, Random);
			Function = Member(L, Class, Target.m_Name);
		}
		Code = Local(L, "o", Receiver);
		const std::string List = AnyArguments(L, Random, m_Interface, Code);
		const std::string Rest = List.empty() ? "" : ", " + List;
		if (L == LUA)
			return Code + Statement(L, "fz.keep(" + Function + "(o" + Rest + "))");
		// Function is empty for a Squirrel delegate, so such methods are always looked up on o
		// itself. A class method with a wrong receiver is called through the class instead.
		if (L == JAVASCRIPT || (!Function.empty() && !bRight))
			return Code + Statement(L, "fz.keep(" + Function + ".call(o" + Rest + "))");
		return Code + Statement(L, "fz.keep(" + MethodCall(L, "o", Target.m_Name, List) + ")");
	}
	case eTargetKind::SCENARIO:
	{
		tScenarioCase Scenario = GenerateScenario(Target.m_iScenario, L, Random, {m_Interface, m_MemoryMiB});
		// Only scenarios set bOwnFile; every other kind leaves the caller's value alone.
		bOwnFile = Scenario.m_bOwnFile;
		return Scenario.m_Code;
	}
	}
	return Code;
}

std::string CScriptGenerator::WarmUp(eLanguage L, uint64_t uiFirst) const
{
	// A few calls of registry functions with ordinary arguments, so that the pool holds the engine objects they
	// make (elements, streams, documents) for the methods of the batch to be called on.
	CFuzzRandom Random(CFuzzRandom::Derive(m_uiSeed, 200 + L, uiFirst));
	std::vector<const tTarget*> Functions;
	for (const tTarget& Target : m_Interface.GetTargets())
	{
		if (Target.m_Kind == eTargetKind::FUNCTION || Target.m_Kind == eTargetKind::CONSTRUCTOR)
			Functions.push_back(&Target);
	}
	std::string Code;
	for (int i = 0; i < 6 && !Functions.empty(); i++)
	{
		const tTarget& Target = *Random.Pick(Functions);
		std::string Arguments;
		// Uses only the required part of a mask, stopping at '|' or '*'. Constructors get three
		// floats.
		for (char c : Target.m_Kind == eTargetKind::CONSTRUCTOR ? std::string("fff") : Target.m_Mask)
		{
			if (c == '|' || c == '*')
				break;
			if (c != 't')
				Arguments += (Arguments.empty() ? "" : ", ") + OrdinaryValue(L, c, Random, m_Interface);
		}
		const std::string New = Target.m_Kind == eTargetKind::CONSTRUCTOR && L == JAVASCRIPT ? "new " : "";
		// Each warm-up call is wrapped, so one that throws does not stop the later ones or the
		// cases.
		Code += Wrapped(L, Statement(L, "fz.keep(" + New + Access(L, Target.m_Path) + "(" + Arguments + "))"));
	}
	return Code;
}

std::string CScriptGenerator::Batch(eLanguage L, const std::vector<tCase>& Cases) const
{
	const std::string Comment = L == LUA ? "-- " : "// ";
	// Reads Cases.front() and Cases.back(), so the batch must not be empty.
	std::string Script = Comment + "VexaScriptFuzz -seed " + std::to_string(m_uiSeed) + " -language " +
		ServerTest::g_ScriptLanguages[L].m_szLabel + ": cases " + std::to_string(Cases.front().m_uiIndex) + " to " +
		std::to_string(Cases.back().m_uiIndex) + "\n";
	// A case that is its own file is sent as the whole script, with no prelude, warm-up or markers
	// around it.
	if (Cases.size() == 1 && Cases.front().m_bOwnFile)
		return Script + Comment + Cases.front().m_Label + "\n" + Cases.front().m_Code;
	Script += Prelude(L);
	for (const std::string& Seed : PoolSeeds(L))
		Script += Wrapped(L, Statement(L, "fz.keep(" + Seed + ")"));
	Script += WarmUp(L, Cases.front().m_uiIndex);
	for (const tCase& Case : Cases)
	{
		Script += "\n" + Comment + "case " + std::to_string(Case.m_uiIndex) + ": " + Case.m_Label + "\n";
		// The marker before each case and fz.reset() after it separate cases. The end marker,
		// keyed by the first index, closes the batch.
		Script += Statement(L, "fz.mark(" + Quote(L, CaseMarker(L, Case.m_uiIndex)) + ")");
		Script += Wrapped(L, Case.m_Code);
		Script += Statement(L, "fz.reset()");
	}
	Script += Statement(L, "fz.mark(" + Quote(L, EndMarker(L, Cases.front().m_uiIndex)) + ")");
	return Script;
}

std::string CScriptGenerator::CaseMarker(eLanguage Language, uint64_t uiIndex) const
{
	// The marker names language, case index and seed, so the case can be found again from its
	// text.
	return std::string("~fuzz ") + ServerTest::g_ScriptLanguages[Language].m_szLabel + " " + std::to_string(uiIndex) +
		" seed " + std::to_string(m_uiSeed);
}

std::string CScriptGenerator::EndMarker(eLanguage Language, uint64_t uiFirst) const
{
	return std::string("~fuzz-end ") + ServerTest::g_ScriptLanguages[Language].m_szLabel + " " +
		std::to_string(uiFirst) + " seed " + std::to_string(m_uiSeed);
}
}
