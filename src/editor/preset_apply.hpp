#pragma once
// Applying a preset: every parameter but the excluded ones takes the
// preset's value, or its default where the preset has none, each changed
// parameter as one gesture of its own.
#include "editor/preset.hpp"
#include "framework/param.hpp"
#include "processor/params.hpp"

namespace fusko::editor {

// How Apply changes a parameter. The editor routes these to the host as
// gestures; tools and tests set values directly or record them.
class ParamSettingContext {
public:
  virtual ~ParamSettingContext() = default;
  virtual void begin_gesture(const framework::Param& param) = 0;
  virtual void set_normalised(const framework::Param& param, double normalised) = 0;
  virtual void end_gesture(const framework::Param& param) = 0;
};

// Values for ids the plug-in does not have, or for excluded ids, are
// ignored. A value that does not fit its parameter's kind, or is not finite,
// counts as missing (the default stands); a choice id that names no choice
// leaves that parameter as it is. Parameters whose normalised value would
// move by 1e-7 or less are not touched at all.
void apply_preset(const Preset& preset, const processor::ProcessorParams& current, ParamSettingContext& context);

}  // namespace fusko::editor
