/*
 * Binds ten "speech_" command names to the functions that answer them, the export command to
 * media::dispatch and the rest to functions in commands. Nothing returns early, so each name is
 * set even after a failure, and the collected result is answered once at the end.
 */
#include "speech/register.h"

#include "speech/commands.h"
#include "speech/media.h"

namespace quillora::speech {

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("speech_clear_cache", &commands::clear_cache));
  install(bodies.set("speech_cache_size", &commands::cache_size));
  install(bodies.set("speech_test", &commands::test));
  install(bodies.set("speech_cached", &commands::cached));
  install(bodies.set("speech_media_export", &media::dispatch));
  install(bodies.set("speech_cancel", &commands::cancel));
  install(bodies.set("speech_measure", &commands::measure));
  install(bodies.set("speech_synthesize", &commands::synthesize));
  install(bodies.set("speech_configure", &commands::configure));
  install(bodies.set("speech_settings", &commands::settings));
  return install.result();
}

}  // namespace quillora::speech
