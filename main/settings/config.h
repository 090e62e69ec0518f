#pragma once
// The live store of the sound settings: one value per parameter, one text per
// option, and a change counter. Control threads write through the schema's
// checks; the render thread reads values, option codes and the counter without
// locking or allocating.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "settings/option_text.h"
#include "settings/options.h"
#include "settings/params.h"

namespace ondrel {

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

struct ApplyResult;  // settings/apply_result.h

class Config {
 public:
  // A store at the schema defaults, version 0.
  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // ---- Render-thread reads: lock-free, no allocation ----

  double get(ParamId id) const noexcept { return values_[indexOf(id)].load(std::memory_order_relaxed); }

  // Load this first (acquire), then the values: they are at least as new as
  // the count says.
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }

  // Index of the option's value among its choices; -1 for an open option
  // holding an id outside them. For the function options this is the action code.
  int optionCode(OptionId id) const noexcept { return codes_[indexOf(id)].load(std::memory_order_relaxed); }

  // The option's text copied into `out` (an open option's id, say); returns
  // its length, or nothing while a writer is mid-way (try again later). No
  // lock, no allocation, no unbounded wait.
  std::optional<std::size_t> optionText(OptionId id, std::array<char, kOptionTextMax>& out) const noexcept {
    return texts_[indexOf(id)].read(out);
  }

  // ---- Control-thread reads ----

  // The value of parameter `key`, 0 when it is not a parameter. No lock.
  double value(std::string_view key) const noexcept;
  double operator[](std::string_view key) const noexcept { return value(key); }

  // The text of option `key`, nothing when it is not an option.
  std::optional<std::string> option(std::string_view key) const;
  // A copy of every option's text, taken under the lock.
  std::map<std::string, std::string> str() const;

  static const ParamDef* def(std::string_view key) noexcept;
  static const OptionDef* optionDef(std::string_view key) noexcept;
  static std::span<const ParamDef> defs() noexcept { return PARAM_DEFS; }
  static std::span<const OptionDef> optionDefs() noexcept { return OPTION_DEFS; }

  // 1 to 40 characters, each an ASCII letter, digit, "_" or "-".
  static bool openChoiceOK(std::string_view text) noexcept;

  // ---- Writes ----

  // Clamps to the row's range and rounds whole-number kinds; returns what was
  // stored, or nothing (and changes nothing) for an unknown key or a value
  // that is not finite.
  std::optional<double> set(std::string_view key, double value);
  std::optional<double> set(ParamId id, double value);

  // False (and nothing changes) for an unknown option or a value that is
  // neither one of its choices nor, for an open option, a valid id.
  bool setOption(std::string_view key, std::string_view value);

  // A batch of parameters and options, options first with their presets.
  // Never fails as a whole; a non-object applies nothing.
  ApplyResult apply(const Json& values);

  // Every parameter (as a number) and option (as its text); without the
  // device keys unless `includeDevice`.
  Json snapshot(bool includeDevice) const;

  // Every parameter and option that is not a device key back to its default,
  // presets not applied; one version step.
  void resetSound();

  // Applies the JSON object in the file; on any failure prints one line on
  // standard output and changes nothing.
  void load(const std::filesystem::path& path);

 private:
  double storeLocked(ParamId id, double value);
  void storeOptionLocked(OptionId id, std::string_view value, int code);
  void bumpVersion() noexcept;

  mutable std::mutex lock_;  // serialises writers and guards opts_
  std::array<std::atomic<double>, kParamCount> values_;
  std::array<std::atomic<int>, kOptionCount> codes_;
  std::array<std::string, kOptionCount> opts_;
  std::array<OptionText, kOptionCount> texts_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace ondrel
