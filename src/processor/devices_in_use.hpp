#pragma once
// The device models the plug-in runs.
#include "devices/stand_in.hpp"

namespace fusko::processor {
using ProductDevices = devices::StandInDevices;
}
