#pragma once
// Which calls count as the audio thread's, for the plug-in's thread checks:
// those made from inside process (and a flush standing in for one); every
// other call from the host is a main-thread call in CLAP's terms.
namespace fusko::vst3 {

bool in_audio_role() noexcept;

class AudioRole {
public:
  AudioRole() noexcept;
  ~AudioRole();
  AudioRole(const AudioRole&) = delete;
  AudioRole& operator=(const AudioRole&) = delete;

private:
  bool previous_;
};

}  // namespace fusko::vst3
