/*
 * Reads the server's registry dump into targets, classes, namespace paths and global names, and
 * builds a census script for each language that prints "~census" lines naming what the running
 * interpreter holds beyond that registry. The census output comes back here twice:
 * ReadCensusClasses feeds SetClassPaths the paths where registry classes were actually found, and
 * ReadCensus turns the function and method lines into library targets. LoadDump must run before
 * CensusScript, because the script embeds the global names, classes and namespaces that LoadDump
 * collected. The spared list filters both the registry and the census, so what ends the server or
 * reads its console never becomes a target.
 */
#include "Fuzz/ScriptInterface.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include <tinyxml.h>

#include "Fuzz/Scenarios.h"

namespace Fuzz
{
namespace
{
// TinyXML's Attribute returns null for a missing attribute, and this turns that into the given
// default.
const char* AttributeOr(const TiXmlElement* pElement, const char* szName, const char* szDefault)
{
	const char* szValue = pElement->Attribute(szName);
	return szValue != nullptr ? szValue : szDefault;
}

// Join("", "thisThing") gives "thisThing", while Join("server", "name") gives "server.name".
std::string Join(const std::string& Prefix, const std::string& Name)
{
	return Prefix.empty() ? Name : Prefix + "." + Name;
}

// An identifier starts with a letter, '_' or '$' and continues with letters, digits, '_' or '$';
// the empty string and "not-a-name" (because of its '-') both fail.
bool IsIdentifier(const std::string& Name)
{
	if (Name.empty() || !(isalpha(static_cast<unsigned char>(Name[0])) || Name[0] == '_' || Name[0] == '$'))
		return false;
	return std::all_of(Name.begin(), Name.end(),
		[](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

// A list of names as an array literal of the language (all three read ["a", "b"] alike once Lua's braces are
// put in).
std::string NameList(eLanguage Language, const std::vector<std::string>& Names)
{
	// For Lua, {"a", "b"} comes out where the others get ["a", "b"].
	std::string List = Language == ServerTest::LUA ? "{" : "[";
	for (size_t i = 0; i < Names.size(); i++)
		List += (i > 0 ? ", \"" : "\"") + Names[i] + "\"";
	return List + (Language == ServerTest::LUA ? "}" : "]");
}

// The Lua census prints the first path (the bare name, then each namespace) where each registry
// class is a table. It then lists the functions of _ENV and the functions inside its tables,
// skipping registry names and any value a registry name also holds, so an alias is not listed
// twice. It finishes with the methods of the file type, taken from io.stdout's metatable.
const char* const g_szLuaCensus = R"script(
local registryNames = @NAMES@
local function lookup(path)
	local v = _ENV
	for part in path:gmatch('[^.]+') do
		if type(v) ~= 'table' then return nil end
		v = v[part]
	end
	return v
end
for _, name in ipairs(@CLASSES@) do
	for _, space in ipairs(@NAMESPACES@) do
		local path = space == '' and name or space .. '.' .. name
		if type(lookup(path)) == 'table' then print('~census class ' .. name .. ' ' .. path) break end
	end
end
local skip, seen = {_G = true, _ENV = true}, {}
for _, name in ipairs(registryNames) do
	skip[name] = true
	local ok, value = pcall(function() return _ENV[name] end)
	if ok and (type(value) == 'table' or type(value) == 'function') then seen[value] = true end
end
for name, value in pairs(_ENV) do
	if not skip[name] and not seen[value] and value ~= _ENV then
		if type(value) == 'function' then
			print('~census fn ' .. name)
		elseif type(value) == 'table' then
			for member, f in pairs(value) do
				if type(member) == 'string' and type(f) == 'function' then print('~census fn ' .. name .. '.' .. member) end
			end
		end
	end
end
local fileMethods = io and io.stdout and getmetatable(io.stdout)
if fileMethods and type(fileMethods.__index) == 'table' then
	for member, f in pairs(fileMethods.__index) do
		if type(f) == 'function' then print('~census method file ' .. member) end
	end
end
print('~census done')
)script";

// In the Squirrel census a class counts as found where lookup yields a "class". A free class
// prints as a function, since calling it constructs, plus its methods; an instance prints its
// class's methods under the name typeof gives it. Methods named "constructor" are left out.
const char* const g_szSquirrelCensus = R"script(
local registryNames = @NAMES@;
local root = getroottable();
local lookup = function(path) {
	local v = root;
	foreach (part in split(path, ".")) {
		if (type(v) != "table" || !(part in v)) return null;
		v = v[part];
	}
	return v;
};
foreach (name in @CLASSES@) {
	foreach (space in @NAMESPACES@) {
		local path = space == "" ? name : space + "." + name;
		if (type(lookup(path)) == "class") { print("~census class " + name + " " + path); break; }
	}
}
local skip = {}, seen = {};
foreach (name in registryNames) {
	skip[name] <- true;
	if (name in root) {
		local value = root[name];
		local kind = type(value);
		if (kind == "table" || kind == "class" || kind == "function" || kind == "instance") seen[value] <- true;
	}
}
foreach (name, value in root) {
	if (name in skip) continue;
	local kind = type(value);
	if ((kind == "table" || kind == "class" || kind == "function" || kind == "instance") && (value in seen)) continue;
	if (kind == "function") print("~census fn " + name);
	else if (kind == "class") {
		print("~census fn " + name);
		foreach (member, f in value)
			if (type(f) == "function" && member != "constructor") print("~census method " + name + " " + member);
	} else if (kind == "table") {
		foreach (member, f in value)
			if (type(f) == "function") print("~census fn " + name + "." + member);
	} else if (kind == "instance") {
		foreach (member, f in value.getclass())
			if (type(f) == "function" && member != "constructor") print("~census method " + typeof value + " " + member);
	}
}
print("~census done");
)script";

// The JavaScript census keeps console.log and its receiver before it looks at globals. It reads
// only own data properties, so accessors are never invoked. Each function prints its own function
// members as "fn Name.member", and a function with an object prototype also prints that
// prototype's methods.
const char* const g_szJSCensus = R"script(
(function() {
	var logger = console, log = console.log;
	function say(text) { log.call(logger, text); }
	var registryNames = @NAMES@;
	function lookup(path) {
		var v = globalThis;
		path.split('.').forEach(function(part) { v = v === undefined || v === null ? undefined : v[part]; });
		return v;
	}
	@CLASSES@.forEach(function(name) {
		var spaces = @NAMESPACES@;
		for (var i = 0; i < spaces.length; i++) {
			var path = spaces[i] === '' ? name : spaces[i] + '.' + name;
			if (typeof lookup(path) === 'function') { say('~census class ' + name + ' ' + path); break; }
		}
	});
	var skip = new Set(registryNames), seen = new Set();
	registryNames.forEach(function(name) {
		try {
			var value = globalThis[name];
			if (value !== null && (typeof value === 'object' || typeof value === 'function')) seen.add(value);
		} catch (e) {}
	});
	function functionsOf(object, each) {
		Object.getOwnPropertyNames(object).forEach(function(member) {
			var d = Object.getOwnPropertyDescriptor(object, member);
			if (d && typeof d.value === 'function' && member !== 'constructor') each(member);
		});
	}
	Object.getOwnPropertyNames(globalThis).forEach(function(name) {
		if (skip.has(name)) return;
		var d = Object.getOwnPropertyDescriptor(globalThis, name);
		if (!d || !('value' in d)) return;
		var value = d.value;
		if (value === null || value === globalThis || (typeof value !== 'object' && typeof value !== 'function') ||
			seen.has(value))
			return;
		if (typeof value === 'function') {
			say('~census fn ' + name);
			if (value.prototype && typeof value.prototype === 'object')
				functionsOf(value.prototype, function(member) { say('~census method ' + name + ' ' + member); });
		}
		functionsOf(value, function(member) { say('~census fn ' + name + '.' + member); });
	});
	say('~census done');
})();
)script";

// What the fuzzer leaves uncalled: what ends the server or the process on purpose, and what reads the console's
// input, where the fuzzer's own commands arrive (a read would wait for them and take them).
struct tSpared
{
	// -1 spares the path in every language.
	int m_iLanguage;
	const char* m_szPath;
};
const tSpared g_rgSpared[] = {
	{-1, "server.shutdown"},
	{ServerTest::LUA, "os.exit"},
	{ServerTest::LUA, "io.read"},
	{ServerTest::LUA, "debug.debug"},
};

// Matching is on the exact path, so "os.exit" is spared only for Lua, and "server.shutdown" for
// all languages.
bool IsSpared(int iLanguage, const std::string& Path)
{
	for (const tSpared& Spared : g_rgSpared)
	{
		if ((Spared.m_iLanguage < 0 || Spared.m_iLanguage == iLanguage) && Path == Spared.m_szPath)
			return true;
	}
	return false;
}
}

// This fails only when Documentation.xml cannot be loaded or has no Namespace under its root; a
// missing or empty EventTypes.xml leaves the event names empty and still succeeds.
bool CScriptInterface::LoadDump(const std::string& Folder, std::string& Error)
{
	TiXmlDocument Interface;
	const std::string InterfacePath = Folder + "/Documentation.xml";
	if (!Interface.LoadFile(InterfacePath.c_str()))
	{
		Error = "cannot read " + InterfacePath;
		return false;
	}
	const TiXmlElement* pRoot = Interface.RootElement();
	const TiXmlElement* pGlobal = pRoot != nullptr ? pRoot->FirstChildElement("Namespace") : nullptr;
	if (pGlobal == nullptr)
	{
		Error = InterfacePath + " holds no global namespace";
		return false;
	}
	// The empty prefix gives top-level members bare paths, and bGlobal marks their names as
	// globals for the census to skip.
	ReadNamespace(pGlobal, "", true);

	TiXmlDocument EventTypes;
	if (EventTypes.LoadFile((Folder + "/EventTypes.xml").c_str()) && EventTypes.RootElement() != nullptr)
	{
		// An EventType without a Name adds an empty name.
		for (const TiXmlElement* pType = EventTypes.RootElement()->FirstChildElement("EventType"); pType;
			 pType = pType->NextSiblingElement("EventType"))
			m_EventNames.push_back(AttributeOr(pType, "Name", ""));
	}
	return true;
}

void CScriptInterface::ReadNamespace(const void* pNode, const std::string& Prefix, bool bGlobal)
{
	const TiXmlElement* pElement = static_cast<const TiXmlElement*>(pNode);
	for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement())
	{
		const std::string Tag = pChild->Value();
		const std::string Name = AttributeOr(pChild, "Name", "");
		if (Tag == "Namespace")
		{
			// Each namespace is recorded by its full path. Its children are read with bGlobal
			// false, so "server.name" becomes a target but "name" is not a global name.
			m_NamespacePaths.push_back(Join(Prefix, Name));
			if (bGlobal)
				m_GlobalNames.push_back(Name);
			ReadNamespace(pChild, Join(Prefix, Name), false);
			continue;
		}
		if (Tag == "Class")
		{
			// Classes take the namespace prefix and, at this level, no base (-1).
			ReadClass(pChild, Prefix, -1, bGlobal);
			continue;
		}
		tTarget Target;
		Target.m_Path = Join(Prefix, Name);
		Target.m_Name = Name;
		if (Tag == "Function")
		{
			Target.m_Kind = eTargetKind::FUNCTION;
			Target.m_Mask = AttributeOr(pChild, "Mask", "");
		}
		else if (Tag == "Property")
		{
			Target.m_Kind = eTargetKind::PROPERTY;
			Target.m_Type = AttributeOr(pChild, "Type", "");
			// A missing ReadOnly attribute reads as read-only; only the exact value "false" makes
			// the property writable.
			Target.m_bReadOnly = strcmp(AttributeOr(pChild, "ReadOnly", "true"), "false") != 0;
		}
		else
			continue;
		// The name counts as global even when the next check spares its target, so the census
		// still skips it.
		if (bGlobal)
			m_GlobalNames.push_back(Name);
		// The -1 check here matches only the entries that apply to every language, such as
		// server.shutdown.
		if (!IsSpared(-1, Target.m_Path))
			m_Targets.push_back(Target);
	}
}

// The class is pushed before its children are read, so its index iClass already exists as the base
// of any nested class.
void CScriptInterface::ReadClass(const void* pNode, const std::string& Prefix, int iBase, bool bGlobal)
{
	const TiXmlElement* pElement = static_cast<const TiXmlElement*>(pNode);
	tClassInfo Class;
	Class.m_Name = AttributeOr(pElement, "Name", "");
	// The path is built from the namespace prefix, not from the enclosing class: Gadget inside
	// Thing gets the path "Gadget" and Thing as its base.
	Class.m_Path = Join(Prefix, Class.m_Name);
	Class.m_iBase = iBase;
	const int iClass = static_cast<int>(m_Classes.size());
	m_Classes.push_back(Class);
	if (bGlobal)
		m_GlobalNames.push_back(Class.m_Name);

	tTarget Constructor;
	Constructor.m_Kind = eTargetKind::CONSTRUCTOR;
	Constructor.m_Path = Class.m_Path;
	Constructor.m_iClass = iClass;
	// The dump leaves constructors' masks out: any arguments will do.
	Constructor.m_Mask = "|....";
	m_Targets.push_back(Constructor);

	for (const TiXmlElement* pChild = pElement->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement())
	{
		const std::string Tag = pChild->Value();
		if (Tag == "Class")
		{
			// A nested class reuses this class's prefix and bGlobal, so its name becomes global
			// whenever the outer class's name is.
			ReadClass(pChild, Prefix, iClass, bGlobal);
			continue;
		}
		tTarget Target;
		Target.m_iClass = iClass;
		// Members carry the class's path and their own name, which Describe renders as
		// "Thing#clone()" or "property Thing#repeat".
		Target.m_Path = Class.m_Path;
		Target.m_Name = AttributeOr(pChild, "Name", "");
		if (Tag == "Function")
		{
			Target.m_Kind = eTargetKind::METHOD;
			Target.m_Mask = AttributeOr(pChild, "Mask", "");
		}
		else if (Tag == "Property")
		{
			Target.m_Kind = eTargetKind::CLASS_PROPERTY;
			Target.m_Type = AttributeOr(pChild, "Type", "");
			Target.m_bReadOnly = strcmp(AttributeOr(pChild, "ReadOnly", "true"), "false") != 0;
		}
		else
			continue;
		// Class members are not checked against the spared list.
		m_Targets.push_back(Target);
	}
}

// For a census pair such as ("Gadget", "Thing.Gadget"), every class with that name and every
// target of those classes (constructor, methods, properties) takes the found path.
void CScriptInterface::SetClassPaths(const std::vector<std::pair<std::string, std::string>>& Paths)
{
	for (const auto& Path : Paths)
	{
		for (size_t i = 0; i < m_Classes.size(); i++)
		{
			if (m_Classes[i].m_Name != Path.first)
				continue;
			m_Classes[i].m_Path = Path.second;
			for (tTarget& Target : m_Targets)
			{
				if (Target.m_iClass == static_cast<int>(i))
					Target.m_Path = Path.second;
			}
		}
	}
}

// This walks the base chain from iClass: it returns true on reaching iBase and false at -1. The
// 64-step cap ends a walk that would otherwise loop. IsA(Gadget, Thing) holds through Gadget's
// m_iBase.
bool CScriptInterface::IsA(int iClass, int iBase) const
{
	for (int i = 0; iClass >= 0 && i < 64; i++)
	{
		if (iClass == iBase)
			return true;
		iClass = m_Classes[static_cast<size_t>(iClass)].m_iBase;
	}
	return false;
}

std::string CScriptInterface::Describe(const tTarget& Target) const
{
	switch (Target.m_Kind)
	{
	case eTargetKind::FUNCTION:
	case eTargetKind::LIBRARY_FUNCTION:
		return Target.m_Path + "()";
	case eTargetKind::PROPERTY:
		return "property " + Target.m_Path;
	case eTargetKind::CONSTRUCTOR:
		return "new " + Target.m_Path;
	case eTargetKind::METHOD:
	case eTargetKind::LIBRARY_METHOD:
		return Target.m_Path + "#" + Target.m_Name + "()";
	case eTargetKind::CLASS_PROPERTY:
		return "property " + Target.m_Path + "#" + Target.m_Name;
	case eTargetKind::SCENARIO:
		return std::string("scenario ") + ScenarioName(Target.m_iScenario);
	}
	// This is reached only for a kind outside the listed cases.
	return Target.m_Path;
}

std::string CensusScript(eLanguage Language, const CScriptInterface& Interface)
{
	// Any language other than Lua or Squirrel gets the JavaScript template.
	const char* szTemplate = Language == ServerTest::LUA ? g_szLuaCensus
		: Language == ServerTest::SQUIRREL              ? g_szSquirrelCensus
														: g_szJSCensus;
	std::string Script = szTemplate;
	ServerTest::ReplaceAll(Script, "@NAMES@", NameList(Language, Interface.GetGlobalNames()));
	// The leading empty namespace makes each census try the bare class name before any namespace
	// path.
	std::vector<std::string> Classes, Spaces = {""};
	for (const tClassInfo& Class : Interface.GetClasses())
		Classes.push_back(Class.m_Name);
	Spaces.insert(Spaces.end(), Interface.GetNamespacePaths().begin(), Interface.GetNamespacePaths().end());
	ServerTest::ReplaceAll(Script, "@CLASSES@", NameList(Language, Classes));
	ServerTest::ReplaceAll(Script, "@NAMESPACES@", NameList(Language, Spaces));
	return Script;
}

std::vector<std::pair<std::string, std::string>> ReadCensusClasses(const std::string& Output)
{
	std::vector<std::pair<std::string, std::string>> Paths;
	std::istringstream Lines(Output);
	std::string Line;
	while (std::getline(Lines, Line))
	{
		const size_t At = Line.find("~census class ");
		if (At == std::string::npos)
			continue;
		// 14 is the length of "~census class ". The marker may sit anywhere in the line, and a
		// line lacking either word is dropped.
		std::istringstream Words(Line.substr(At + 14));
		std::string Name, Path;
		if (Words >> Name >> Path)
			Paths.emplace_back(Name, Path);
	}
	return Paths;
}

std::vector<tTarget> ReadCensus(const std::string& Output, eLanguage Language)
{
	std::set<std::pair<std::string, std::string>> Functions, Methods;
	std::istringstream Lines(Output);
	std::string Line;
	while (std::getline(Lines, Line))
	{
		const size_t At = Line.find("~census ");
		if (At == std::string::npos)
			continue;
		// 8 is the length of "~census ". "class" and "done" lines fall through both branches
		// unused.
		std::istringstream Words(Line.substr(At + 8));
		std::string Kind, First, Second;
		Words >> Kind >> First >> Second;
		if (Kind == "fn" && !First.empty())
		{
			const size_t Dot = First.find('.');
			// A name is split at its first dot only: "string.rep" passes, while "a.b.c" fails
			// because "b.c" is not an identifier. Spared paths are checked only for functions.
			const bool bValid = Dot == std::string::npos
				? IsIdentifier(First)
				: IsIdentifier(First.substr(0, Dot)) && IsIdentifier(First.substr(Dot + 1));
			if (bValid && !IsSpared(Language, First))
				Functions.emplace(First, "");
		}
		else if (Kind == "method" && IsIdentifier(First) && IsIdentifier(Second))
			Methods.emplace(First, Second);
	}
	// The sets drop duplicates and sort by name, so every function target comes before every
	// method target.
	std::vector<tTarget> Targets;
	for (const auto& Function : Functions)
	{
		tTarget Target;
		Target.m_Kind = eTargetKind::LIBRARY_FUNCTION;
		Target.m_Path = Function.first;
		Targets.push_back(Target);
	}
	for (const auto& Method : Methods)
	{
		tTarget Target;
		Target.m_Kind = eTargetKind::LIBRARY_METHOD;
		Target.m_Path = Method.first;
		Target.m_Name = Method.second;
		Targets.push_back(Target);
	}
	return Targets;
}
}
