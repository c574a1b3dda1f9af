#pragma once

#include <expected>
#include <string>

#include "app/ipc/command_bodies.h"
#include "speech/commands.h"
#include "speech/media.h"

namespace quillora::speech {

// Installs the bodies of the speech commands.
inline std::expected<void, std::string> register_speech_commands(shell::CommandBodies& bodies) {
  if (auto set = bodies.set("speech_clear_cache", &commands::clear_cache); !set) return set;
  if (auto set = bodies.set("speech_cache_size", &commands::cache_size); !set) return set;
  if (auto set = bodies.set("speech_test", &commands::test); !set) return set;
  if (auto set = bodies.set("speech_cached", &commands::cached); !set) return set;
  if (auto set = bodies.set("speech_media_export", &media::dispatch); !set) return set;
  if (auto set = bodies.set("speech_cancel", &commands::cancel); !set) return set;
  if (auto set = bodies.set("speech_measure", &commands::measure); !set) return set;
  if (auto set = bodies.set("speech_synthesize", &commands::synthesize); !set) return set;
  if (auto set = bodies.set("speech_configure", &commands::configure); !set) return set;
  return bodies.set("speech_settings", &commands::settings);
}

}  // namespace quillora::speech
