/*
 * Holds the golden cases as one constant table and lends it out as a read-only span. A row's rate
 * and signals decide what input is made, its settings are turned into parameter values before
 * activation, and its last field turns the threshold sweep on. The row's name also becomes the
 * name of its output file, so two rows sharing a name would overwrite one another. The number
 * after each settings list is written by hand and has to match it: entries past it are ignored,
 * and a larger one would read empty settings with null text.
 */
#include "golden_cases.hpp"

namespace fusko::golden {

namespace {

constexpr Signal speech = Signal::speech;
constexpr Signal burst = Signal::sine_burst;
constexpr Signal decay = Signal::decaying_tone;

// MIX 100 % in the covering cases: the dry path is only a delay, so the
// processed path alone decides the output and any change in it shows fully.
constexpr GoldenCase cases[] = {
    {"t1-5v1-vtl5c3-off-44k1-speech", 44100, speech, {},
     {{{"caps", "T1"}, {"feed", "0"}, {"cell", "VTL5C3"}, {"os", "OFF"}, {"mix", "100"}, {"thresh", "-30"}}}, 6, false},
    {"f1-20v5-vtl5c1-2x-48k-burst", 48000, burst, {},
     {{{"caps", "F1"}, {"feed", "1"}, {"cell", "VTL5C1"}, {"os", "2x"}, {"mix", "100"}, {"thresh", "-20"}}}, 6, false},
    {"387pp-25ma-vtl5c2-4x-96k-decay", 96000, decay, {},
     {{{"caps", "2"}, {"feed", "2"}, {"cell", "VTL5C2"}, {"os", "4x"}, {"mix", "100"}, {"thresh", "-24"}}}, 6, false},
    {"inset16-50v-vtl5c4-2x-96k-speech", 96000, speech, {},
     {{{"caps", "3"}, {"feed", "3"}, {"cell", "VTL5C4"}, {"os", "2x"}, {"mix", "100"}, {"input", "12"}}}, 6, false},
    {"inset13c-60v-vtl5c9-4x-44k1-burst", 44100, burst, {},
     {{{"caps", "4"}, {"feed", "4"}, {"cell", "VTL5C9"}, {"os", "4x"}, {"mix", "100"}, {"thresh", "-14"}}}, 6, false},
    {"4fe56001-2v8-vtl5c10-off-48k-decay", 48000, decay, {},
     {{{"caps", "5"}, {"feed", "5"}, {"cell", "VTL5C10"}, {"os", "OFF"}, {"mix", "100"}, {"thresh", "-33"}}}, 6, false},
    {"4fe56007-12v-nsl32sr3-4x-48k-speech", 48000, speech, {},
     {{{"caps", "6"}, {"feed", "6"}, {"cell", "NSL-32SR3"}, {"os", "4x"}, {"mix", "100"}, {"micgain", "30"}}}, 6, false},
    {"rla204-5v1-nsl32sr3s-off-96k-burst", 96000, burst, {},
     {{{"caps", "7"}, {"feed", "0"}, {"cell", "NSL-32SR3S"}, {"os", "OFF"}, {"mix", "100"}, {"trim", "0.2"}}}, 6, false},
    {"mk16-60v-vtl5c3-2x-44k1-decay", 44100, decay, {},
     {{{"caps", "8"}, {"feed", "4"}, {"cell", "VTL5C3"}, {"os", "2x"}, {"mix", "100"}, {"thresh", "-10"}}}, 6, false},
    {"mm2-25ma-vtl5c9-2x-48k-speech", 48000, speech, {},
     {{{"caps", "9"}, {"feed", "2"}, {"cell", "VTL5C9"}, {"os", "2x"}, {"mix", "100"}, {"output", "6"}}}, 6, false},
    {"defaults-48k-speech", 48000, speech, {}, {}, 0, false},
    {"defaults-48k-speech-keyed-by-burst-sidechain", 48000, speech, burst, {{{"ext", "On"}}}, 1, false},
    {"vtl5c1-light-memory-off-48k-burst", 48000, burst, {},
     {{{"cell", "VTL5C1"}, {"lmem", "Off"}, {"mix", "100"}, {"thresh", "-24"}}}, 4, false},
    {"threshold-swept-2x-48k-decay", 48000, decay, {}, {{{"mix", "100"}}}, 1, true},
    {"threshold-swept-4x-96k-burst", 96000, burst, {}, {{{"mix", "100"}, {"os", "4x"}, {"cell", "NSL-32SR3"}}}, 3, true},
};

}  // namespace

// The span views an array with static storage, so it and the names inside it stay valid for the
// whole run. Cases are rendered in table order.
std::span<const GoldenCase> golden_cases() noexcept { return cases; }

}  // namespace fusko::golden
