#pragma once
// The function tables of an instance's faces, one per file that fills them.
#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>

namespace fusko::vst3 {

extern const v3_component_cpp component_table;                             // component.cpp
extern const v3_audio_processor_cpp processor_table;                       // processor.cpp
extern const v3_process_context_requirements_cpp context_requirements_table;  // processor.cpp
extern const v3_edit_controller_cpp controller_table;                      // controller.cpp

}  // namespace fusko::vst3
