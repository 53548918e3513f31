#pragma once
// The values the fuzzer passes: a table of hostile values written in each language, ordinary values of the kind a
// function's argument mask asks for, and the prelude every batch of cases starts with, which defines the helpers
// ("fz") the values and cases use.

#include <string>
#include <vector>

#include "Fuzz/FuzzRandom.h"
#include "Fuzz/ScriptInterface.h"

namespace Fuzz
{
// One hostile value: how each language writes it (null where the language has no such value).
struct tHostileValue
{
	const char* m_szLabel;
	const char* m_rgszCode[ServerTest::LANGUAGE_COUNT];
};

const std::vector<tHostileValue>& HostileValues();

// An expression for a hostile value of the language.
std::string HostileValue(eLanguage Language, CFuzzRandom& Random);
// An expression for a hostile size: 0, -1, 2^31, 2^32, 2^63-1, NaN and their neighbours.
std::string HostileSize(eLanguage Language, CFuzzRandom& Random);
// An ordinary value of the kind a mask character asks for ("i", "s", "v", ...; "." for any).
std::string OrdinaryValue(eLanguage Language, char cMask, CFuzzRandom& Random, const CScriptInterface& Interface);
// A value for an argument of the mask character: mostly ordinary, often hostile, sometimes one a call returned.
std::string ArgumentValue(eLanguage Language, char cMask, CFuzzRandom& Random, const CScriptInterface& Interface);
// The mask character of a documented property type.
char MaskOfType(const std::string& Type);

// A string literal of the language holding the bytes (escaped where they are not printable ASCII; in JavaScript,
// bytes from 0x80 become the characters of the same number).
std::string Quote(eLanguage Language, const std::string& Bytes);

// Expressions that reach a dotted path ("reflection.clone"), a member of an object and a method call on it, with
// the names that are keywords of the language written as indexes (Squirrel's "clone", Lua's "repeat").
std::string Access(eLanguage Language, const std::string& Path);
std::string Member(eLanguage Language, const std::string& Object, const std::string& Name);
std::string MethodCall(eLanguage Language, const std::string& Object, const std::string& Name,
	const std::string& Arguments);

// The helpers every batch starts with, and the values its pool starts with.
std::string Prelude(eLanguage Language);
std::vector<std::string> PoolSeeds(eLanguage Language);
}
