#include "host/midi/stale_keys.h"

#include "engine/voice/controller_numbers.h"

namespace ondrel {

void StaleKeys::inputLost() noexcept { suspect_ |= held_; }

void StaleKeys::take(const Ev& ev, std::optional<int> breath, double now) noexcept {
  if (breath) {
    if (*breath > kRestMax) {
      restSince_.reset();
    } else if (!restSince_) {
      restSince_ = now;
    }
  }
  const bool key = ev.a >= 0 && ev.a < kKeys;
  const auto k = static_cast<std::size_t>(key ? ev.a : 0);
  switch (ev.kind) {
    case EvKind::noteOn:
      if (!key) return;
      // A second note-on without a note-off between: a note-off was lost,
      // perhaps others with it.
      if (held_.test(k)) suspect_ |= held_;
      held_.set(k);
      suspect_.reset(k);  // pressed now
      return;
    case EvKind::noteOff:
      if (!key) return;
      held_.reset(k);
      suspect_.reset(k);
      return;
    case EvKind::cc:
      // The voice lets go of every key on these.
      if (ev.a == kAllSoundOff || ev.a == kAllNotesOff) {
        held_.reset();
        suspect_.reset();
      }
      return;
    default: return;
  }
}

}  // namespace ondrel
