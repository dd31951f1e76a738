// The fixture's old place: it is a core-layer helper now, in Support/Core/. Kept only so that
// tests written against the old path still build; include the new path.
#pragma once

#include "Support/Core/CalendarDatabaseFixture.hpp"
