// The per-sample paths of the device models, and the rate, settings and reset
// paths a preamp runs on the audio thread, work on fixed storage.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/capsule_contact.hpp"
#include "devices/capsule_front_end.hpp"
#include "devices/capsules.hpp"
#include "devices/chamber.hpp"
#include "devices/supplies.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::devices {
namespace {

TEST(DevicesRealtime, StepsAndRebuildsAllocateNothing) {
  CarbonContact contact(48000.0);
  CarbonContact half_b(48000.0);
  CapsuleFrontEnd front(48000.0);
  ColdResistanceGlide glide(48000.0);
  float sink = 0.0f;

  fusko::test::AllocGuard guard;
  for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
    // Settings change, rate change and reset as a preamp does them.
    const ContactParams a = capsule_contact_params(capsule, 2.0f, 0.0f, 1.0f);
    contact.configure(a);
    half_b.configure(push_pull_half_b(a, 0.03f));
    front.configure(capsule, 104.0f);
    front.set_rate(96000.0);
    contact.set_rate(96000.0);
    glide.set_rate(96000.0);
    glide.set_target(a.cold_resistance);
    glide.jump();
    front.reset();
    contact.clear_state();
    contact.init_at_dc(contact.estimate_dc_voltage(supply_thevenin(capsule % supply_count)));
    // Per sample.
    for (int n = 0; n < 1000; ++n) {
      contact.set_cold_resistance(glide.step());
      const float x = front.process(std::sin(0.07f * static_cast<float>(n)));
      contact.step(x, 2.0f);
      half_b.step(push_pull_drive_b(x, 0.03f), 2.0f);
      sink += contact.resistance() + half_b.resistance();
    }
  }
  EXPECT_EQ(guard.counts().total(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace fusko::devices
