/*
 * Builds the shared fixture for the Lua tests. The constructor puts a "test" namespace of natives
 * and the TestThing and TestChild classes into the scripting global namespace, defines two
 * constants, and only then registers the Lua VM and has it define its classes. Most natives get
 * the fixture as user data and write what scripts pass into its fields, which the tests then read.
 * The remaining methods start resources, run code chunks, and filter the captured log by level
 * prefix.
 */
#include "LuaTestFixture.h"

#include "Engine/Defines.h"
#include "Engine/KError.h"
#include "Engine/Reflection.h"

namespace
{
// Gives the object behind the call's receiver for the class, or null when GetThis fails; every
// caller then returns false.
CThing* GetThing(CNativeState* pState, ReflectedClass* pClass)
{
	CThing* pThing = nullptr;
	if (!pState->GetThis(pClass, &pThing))
		return nullptr;
	return pThing;
}
}

LuaTest::LuaTest() : ResourceHostFixture(".lua", "lua")
{
	RegisterTestInterface();
	// -1 and 0xFFFFFFFFu share one 32-bit pattern, so these two defines tell signed handling from
	// unsigned.
	m_pManager->GetDefineHandlers()->Define("TEST_SIGNED", -1);
	m_pManager->GetDefineHandlers()->Define("TEST_UNSIGNED", 0xFFFFFFFFu);
	EXPECT_TRUE(RegisterLuaVM(Scripting()));
	EXPECT_TRUE(Lua()->DefineClasses());
}

LuaTest::~LuaTest()
{
	// The script values still held are released while the manager still exists; the manager is
	// reset last.
	m_pRecorded.SetNull();
	m_pGive.SetNull();
	m_pKept.SetNull();
	m_pManager.reset();
}

void LuaTest::RegisterTestInterface()
{
	ReflectedNamespace* pGlobal = Scripting()->GetGlobal();
	ReflectedNamespace* pTest = pGlobal->AddNamespace("test");

	pTest->RegisterFunction("record", "*", [](CNativeState* pState, int, void* pUserData) {
		// "*" accepts any arguments; the whole array is kept in a Strong handle, replacing the
		// last one recorded.
		static_cast<LuaTest*>(pUserData)->m_pRecorded = const_cast<CArgumentArray*>(pState->GetArguments());
		return true;
	}, this);
	// The address of m_pGive is passed, not its value, so a later Give() is seen by every call
	// that follows.
	pTest->RegisterFunction("give", "", TestNatives::GiveItself, &m_pGive);
	pTest->RegisterFunction("keep", ".", [](CNativeState* pState, int, void* pUserData) {
		static_cast<LuaTest*>(pUserData)->m_pKept = pState->GetArgument(0);
		return true;
	}, this);
	pTest->RegisterFunction("fail", "s", [](CNativeState* pState, int, void*) {
		const char* szText = pState->CheckString(0, nullptr);
		// A string argument becomes a script error with that text; otherwise the call just fails.
		return szText != nullptr ? pState->Error("%s", szText) : false;
	});
	pTest->RegisterFunction("nothing", "", [](CNativeState*, int, void*) { return true; });
	pTest->RegisterFunction("count", "*", [](CNativeState* pState, int argc, void*) {
		pState->ReturnNumber(static_cast<int32_t>(argc));
		return true;
	});
	pTest->RegisterFunction("caller", "", [](CNativeState* pState, int, void*) {
		// With no calling resource nothing is returned, which a script sees as nil.
		if (pState->GetResource() != nullptr)
			pState->ReturnString(pState->GetResource()->GetName());
		return true;
	});
	pTest->RegisterFunction("mayAct", "*", [](CNativeState* pState, int, void* pUserData) {
		const bool bMayAct = pState->CheckCallingCode();
		static_cast<LuaTest*>(pUserData)->m_iMayAct = bMayAct ? 1 : 0;
		// The result is recorded and also returned, so a refused caller's call fails too.
		return bMayAct;
	}, this);
	pTest->RegisterFunction("alive", "", [](CNativeState* pState, int, void*) {
		pState->ReturnNumber(static_cast<int32_t>(CThing::s_iLive));
		return true;
	});

	ReflectedNamespace* pInner = pTest->AddNamespace("inner");
	pInner->SetAlias("alias");
	pInner->AddProperty(this, "rw", ARGUMENT_INTEGER,
		[](CNativeState* pState, int, void* pUserData) {
			pState->ReturnNumber(static_cast<LuaTest*>(pUserData)->m_iInnerValue);
			return true;
		},
		[](CNativeState* pState, int, void* pUserData) {
			// The setter writes the checked number straight into m_iInnerValue, which the getter
			// then returns.
			return pState->CheckNumber(0, static_cast<LuaTest*>(pUserData)->m_iInnerValue);
		});
	// No setter is given, so "ro" can only be read, and it always reads 1.
	pInner->AddProperty(this, "ro", ARGUMENT_INTEGER, [](CNativeState* pState, int, void*) {
		pState->ReturnNumber(static_cast<int32_t>(1));
		return true;
	});

	m_pThingClass = pGlobal->NewClass("TestThing");
	// The class is the constructor's user data, so TestThing and TestChild share ThingConstructor
	// yet each build their own class.
	m_pThingClass->RegisterConstructor("t|i", TestNatives::ThingConstructor, m_pThingClass);
	// "id" and "value" read the same m_iValue; only "value" can be set.
	m_pThingClass->AddProperty(m_pThingClass, "id", ARGUMENT_INTEGER, [](CNativeState* pState, int, void* pUserData) {
		CThing* pThing = GetThing(pState, static_cast<ReflectedClass*>(pUserData));
		if (pThing == nullptr)
			return false;
		pState->ReturnNumber(pThing->m_iValue);
		return true;
	});
	m_pThingClass->AddProperty(m_pThingClass, "value", ARGUMENT_INTEGER,
		[](CNativeState* pState, int, void* pUserData) {
			CThing* pThing = GetThing(pState, static_cast<ReflectedClass*>(pUserData));
			if (pThing == nullptr)
				return false;
			pState->ReturnNumber(pThing->m_iValue);
			return true;
		},
		[](CNativeState* pState, int, void* pUserData) {
			CThing* pThing = GetThing(pState, static_cast<ReflectedClass*>(pUserData));
			return pThing != nullptr && pState->CheckNumber(0, pThing->m_iValue);
		});
	m_pThingClass->RegisterFunction("twice", "t", [](CNativeState* pState, int, void* pUserData) {
		CThing* pThing = GetThing(pState, static_cast<ReflectedClass*>(pUserData));
		if (pThing == nullptr)
			return false;
		pState->ReturnNumber(pThing->m_iValue * 2);
		return true;
	}, m_pThingClass);
	m_pThingClass->RegisterToString([](CNativeState* pState, int, void* pUserData) {
		CThing* pThing = GetThing(pState, static_cast<ReflectedClass*>(pUserData));
		if (pThing == nullptr)
			return false;
		// For example, m_iValue 5 gives "TestThing(5)".
		pState->ReturnString(("TestThing(" + std::to_string(pThing->m_iValue) + ")").c_str());
		return true;
	}, m_pThingClass);

	// TestThing is passed as the base class; childOnly is registered on TestChild alone.
	m_pChildClass = pGlobal->NewClass("TestChild", m_pThingClass);
	m_pChildClass->RegisterConstructor("t|i", TestNatives::ThingConstructor, m_pChildClass);
	m_pChildClass->RegisterFunction("childOnly", "t", [](CNativeState* pState, int, void*) {
		pState->ReturnBoolean(true);
		return true;
	});
	// No constructor is registered for this class.
	pGlobal->NewClass("TestUnbuilt");
}

CResource* LuaTest::StartResource(const std::string& Name, const std::string& Script)
{
	WriteResource(Name, {Script});
	// Rescanning is what makes the newly written folder findable below.
	m_pManager->RefreshResources(false);
	CResource* pResource = Find(Name.c_str());
	if (pResource == nullptr || !pResource->Start())
		return nullptr;
	return pResource;
}

CResource* LuaTest::Main()
{
	CResource* pResource = Find("main");
	// A started "main" is reused; otherwise an empty "main" is written and started.
	if (pResource != nullptr && pResource->IsStarted())
		return pResource;
	return StartResource("main", "");
}

CLuaScriptEnvironment* LuaTest::Environment(CResource* pResource) const
{
	return pResource != nullptr ? static_cast<CLuaScriptEnvironment*>(pResource->GetLuaEnvironment()) : nullptr;
}

bool LuaTest::Run(CResource* pResource, const std::string& Code, const char* szName)
{
	CLuaScriptEnvironment* pEnvironment = Environment(pResource);
	if (pEnvironment == nullptr)
	{
		ADD_FAILURE() << "no Lua environment";
		return false;
	}
	CMemoryStream* pStream = new CMemoryStream(Code.data(), Code.size());
	bool bResult = pEnvironment->DoFile(pStream, szName);
	// The stream is created with one reference and released once DoFile returns.
	pStream->Release();
	return bResult;
}

std::vector<std::string> LuaTest::LogLines(const char* szTag) const
{
	const std::string Tag = szTag;
	std::vector<std::string> Lines;
	for (const std::string& Line : m_Log.Lines())
	{
		// A prefix match: the tag "[ERROR]   " on the line "[ERROR]   x" yields "x".
		if (Line.compare(0, Tag.size(), Tag) == 0)
			Lines.push_back(Line.substr(Tag.size()));
	}
	return Lines;
}

std::string LuaTest::LastScriptError() const
{
	static const std::string PREFIX = "SCRIPT ERROR: ";
	std::vector<std::string> Lines = Errors();
	// The search runs from the end, so the newest matching error wins.
	for (auto It = Lines.rbegin(); It != Lines.rend(); ++It)
	{
		if (It->compare(0, PREFIX.size(), PREFIX) == 0)
			return It->substr(PREFIX.size());
	}
	return "";
}

CFunction* LuaTest::KeptFunction() const
{
	// Null when nothing has been kept yet or the kept value is not a function.
	return (m_pKept != nullptr && m_pKept->IsFunction()) ? m_pKept->ToFunction() : nullptr;
}
