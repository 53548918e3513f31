#pragma once
// The natives of Squirrel's standard library that trust what a script hands them, each behind a check: instances
// that no constructor of theirs has made (cls.instance(), a clone, a derived class whose constructor never calls its
// base's), instances of another class passed as this, and sizes that a script chooses. What fails a check is a
// script error that try catches; everything else reaches the library's own native unchanged.

#include <squirrel.h>

namespace SqStandardLibrary
{
// Puts the checks in place on the VM's root table, the array default delegate and the library's classes (blob, the
// stream and file classes, regexp); call once the libraries are registered. False when one of the natives to guard
// cannot be found.
bool Guard(HSQUIRRELVM v);
}
