// The per-sample paths of the device models, and the rate, settings and reset
// paths a preamp runs on the audio thread, work on fixed storage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>

#include "devices/capsule_contact.hpp"
#include "devices/capsule_front_end.hpp"
#include "devices/capsules.hpp"
#include "devices/chamber.hpp"
#include "devices/preamp.hpp"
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

TEST(DevicesRealtime, PreampRatesSettingsResetsSamplesAndSwapsAllocateNothing) {
  PreampSettings settings;
  Preamp preamp(48000.0, settings);
  Preamp other(48000.0, settings);
  float sink = 0.0f;

  fusko::test::AllocGuard guard;
  const double rates[] = {96000.0, 48000.0, 192000.0};
  for (double rate : rates) {
    preamp.set_rate(rate);  // ends in a reset
    for (std::size_t capsule = 0; capsule < capsule_count; ++capsule) {
      settings.capsule = static_cast<std::uint8_t>(capsule);
      settings.supply = static_cast<std::uint8_t>(capsule % supply_count);
      settings.trim = 0.1 + 0.05 * static_cast<double>(capsule);
      preamp.set_settings(settings);  // capsule and supply change: reset
      for (int n = 0; n < 500; ++n) sink += preamp.process(0.3f * std::sin(0.07f * static_cast<float>(n)));
      // Beside a second preamp, their stages side by side.
      other.set_rate(rate);
      for (int n = 0; n < 500; ++n) {
        const std::array<float, 2> y =
            Preamp::process_pair(preamp, other, 0.3f * std::sin(0.07f * static_cast<float>(n)), 0.01f);
        sink += y[0] + y[1];
      }
      settings.trim = 0.5;
      preamp.set_settings(settings);  // trim only: glide
      for (int n = 0; n < 500; ++n) sink += preamp.process(0.3f * std::sin(0.07f * static_cast<float>(n)));
    }
  }
  // A failing stage and its re-settle.
  settings.stage_supply = 1e9;
  preamp.set_settings(settings);
  for (int n = 0; n < 40; ++n) sink += preamp.process(0.1f);
  for (int n = 0; n < 40; ++n) {
    const std::array<float, 2> y = Preamp::process_pair(other, preamp, 0.1f, 0.1f);
    sink += y[0] + y[1];
  }
  settings.stage_supply = 13.0;
  preamp.set_settings(settings);
  preamp.reset();
  // The chain swaps rebuilt preamps in place.
  using std::swap;
  swap(preamp, other);
  sink += preamp.process(0.1f) + other.process(0.1f);
  EXPECT_EQ(guard.counts().total(), 0u);
  EXPECT_GT(preamp.stage().failures() + other.stage().failures(), 0u) << "the failure path ran";
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace fusko::devices
