#pragma once
// What a stand-in build of the loader tests shows through its entry: which
// build it is and what was forwarded to it. Asked for with get_factory.
namespace fusko::test::loader {

inline constexpr const char* fake_state_factory_id = "fusko.test.fake-build-state";

struct FakeBuildState {
  const char* name;  // "v1" … "v4"
  int inits;
  int deinits;
  char last_path[256];
};

}  // namespace fusko::test::loader
