#pragma once
// What the fuzzer calls: the script interface as the server under test documents it (its documentation dump), and
// the standard-library functions each language's environment offers besides (a census that scripts in the server
// take of their own globals). Nothing here names an engine function: a function added to the engine is called as
// soon as the dump lists it.

#include <string>
#include <utility>
#include <vector>

#include "Server/ScriptNotation.h"

namespace Fuzz
{
using ServerTest::eLanguage;

enum class eTargetKind
{
	// Of the reflection registry.
	FUNCTION,
	PROPERTY,
	CONSTRUCTOR,
	METHOD,
	CLASS_PROPERTY,
	// Of the language's own libraries.
	LIBRARY_FUNCTION,
	LIBRARY_METHOD,
	// One of the generator's scenarios of hostile use (Scenarios.h).
	SCENARIO,
};

// A class of the registry: its dotted path from the global namespace ("Vec3", "gta.World") and its base.
struct tClassInfo
{
	std::string m_Name;
	std::string m_Path;
	int m_iBase = -1;
};

struct tTarget
{
	eTargetKind m_Kind = eTargetKind::FUNCTION;
	// A function's or namespace property's dotted path ("gta.createVehicle", "thisResource", "string.rep"); a
	// library method's class ("file", "blob", "Array").
	std::string m_Path;
	// A method's or property's own name.
	std::string m_Name;
	// The registry class of a constructor, method or class property.
	int m_iClass = -1;
	std::string m_Mask;
	// A property's documented value type ("int", "string", "Vector3D", ...).
	std::string m_Type;
	bool m_bReadOnly = true;
	int m_iScenario = -1;
};

class CScriptInterface
{
public:
	// Reads Documentation.xml and EventTypes.xml from the folder the dump wrote. False, with the reason, when the
	// interface file cannot be read or holds no global namespace.
	bool LoadDump(const std::string& Folder, std::string& Error);

	const std::vector<tClassInfo>& GetClasses() const { return m_Classes; }
	const std::vector<tTarget>& GetTargets() const { return m_Targets; }
	const std::vector<std::string>& GetEventNames() const { return m_EventNames; }
	// Names the registry puts in scripts' global scope: its functions, properties, classes and namespaces.
	const std::vector<std::string>& GetGlobalNames() const { return m_GlobalNames; }
	// The registry's namespaces below the global one, as dotted paths.
	const std::vector<std::string>& GetNamespacePaths() const { return m_NamespacePaths; }

	// Where the scripts find each class, from the census: the dump writes a derived class inside its base's
	// element even when the class belongs to another namespace.
	void SetClassPaths(const std::vector<std::pair<std::string, std::string>>& Paths);

	// Whether a class derives from (or is) another.
	bool IsA(int iClass, int iBase) const;
	// A text naming the target in reports ("gta.createVehicle", "Vehicle.setColours", "new Vec3").
	std::string Describe(const tTarget& Target) const;

private:
	void ReadNamespace(const void* pElement, const std::string& Prefix, bool bGlobal);
	void ReadClass(const void* pElement, const std::string& Prefix, int iBase, bool bGlobal);

	std::vector<tClassInfo> m_Classes;
	std::vector<tTarget> m_Targets;
	std::vector<std::string> m_EventNames;
	std::vector<std::string> m_GlobalNames;
	std::vector<std::string> m_NamespacePaths;
	std::vector<std::string> m_ClassNames;
};

// The script that takes the census of a language's environment: it prints one line "~census fn <path>" for each
// library function and "~census method <class> <name>" for each method of a library class, leaving out what the
// registry put there (its global names, and any other name for the same table); and "~census class <name> <path>"
// for each registry class it finds.
std::string CensusScript(eLanguage Language, const CScriptInterface& Interface);
// The library targets of the census lines in the output, sorted, so that the same server gives the same list;
// functions the fuzzer must not call (Scenarios.h, IsSpared) are left out.
std::vector<tTarget> ReadCensus(const std::string& Output, eLanguage Language);
std::vector<std::pair<std::string, std::string>> ReadCensusClasses(const std::string& Output);
}
