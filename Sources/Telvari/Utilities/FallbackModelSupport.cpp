// The built-in device-support table.
#include "Telvari/Core/ModelSupport.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari {

namespace {

// Supported by the A16 to A18 and A15 groups.
std::vector<std::string> phoneModels() {
  // A fresh vector is returned on each call, so the two groups that use it get their own copies.
  // Editing this list changes both groups at once.
  return {"openai_whisper-tiny",
          "openai_whisper-tiny.en",
          "openai_whisper-base",
          "openai_whisper-base.en",
          "openai_whisper-small",
          "openai_whisper-small.en",
          "openai_whisper-large-v2_949MB",
          "openai_whisper-large-v2_turbo_955MB",
          "openai_whisper-large-v3_947MB",
          "openai_whisper-large-v3_turbo_954MB",
          "distil-whisper_distil-large-v3_594MB",
          "distil-whisper_distil-large-v3_turbo_600MB",
          "openai_whisper-large-v3-v20240930_626MB",
          "openai_whisper-large-v3-v20240930_turbo_632MB"};
}

// Identifiers come in two forms: bare names such as "Mac14" and numbered ones such as "iPad13,4".
// How they are compared with a device is decided by ModelSupportConfig. Names that differ only by
// a size suffix, such as "openai_whisper-large-v3" and "openai_whisper-large-v3_947MB", are
// separate entries and each must be listed on its own.
std::vector<DeviceSupport> builtInGroups() {
  // The groups are kept in this order. knownModels lists models in first-occurrence order over
  // them, so moving a group can reorder that list. In every group here, the default model is also
  // one of its supported names.
  return {
      {.chips = "A12, A13, S9, S10",
       .identifiers = {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
       .models = {.defaultModel = "openai_whisper-tiny",
                  .supported = {"openai_whisper-base", "openai_whisper-base.en",
                                "openai_whisper-tiny", "openai_whisper-tiny.en"}}},
      {.chips = "A16, A17 Pro, A18",
       .identifiers = {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1",
                       "iPad16,2"},
       .models = {.defaultModel = "openai_whisper-base", .supported = phoneModels()}},
      {.chips = "M1",
       .identifiers = {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3",
                       "MacBookPro18,4", "MacBookAir10,1", "Macmini9,1",     "iMac21,1",
                       "iMac21,2",       "Mac13",          "iPad13,4",       "iPad13,5",
                       "iPad13,6",       "iPad13,7",       "iPad13,8",       "iPad13,9",
                       "iPad13,10",      "iPad13,11",      "iPad13,16",      "iPad13,17"},
       .models = {.defaultModel = "openai_whisper-large-v3-v20240930_626MB",
                  .supported = {"openai_whisper-tiny", "openai_whisper-tiny.en",
                                "openai_whisper-base", "openai_whisper-base.en",
                                "openai_whisper-small", "openai_whisper-small.en",
                                "openai_whisper-large-v2", "openai_whisper-large-v2_949MB",
                                "openai_whisper-large-v3", "openai_whisper-large-v3_947MB",
                                "distil-whisper_distil-large-v3",
                                "distil-whisper_distil-large-v3_594MB",
                                "openai_whisper-large-v3-v20240930_626MB"}}},
      {.chips = "M2, M3, M4",
       .identifiers = {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6",
                       "iPad14,8", "iPad14,9", "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
       .models = {.defaultModel = "openai_whisper-large-v3-v20240930",
                  .supported = {"openai_whisper-tiny",
                                "openai_whisper-tiny.en",
                                "openai_whisper-base",
                                "openai_whisper-base.en",
                                "openai_whisper-small",
                                "openai_whisper-small.en",
                                "openai_whisper-large-v2",
                                "openai_whisper-large-v2_949MB",
                                "openai_whisper-large-v2_turbo",
                                "openai_whisper-large-v2_turbo_955MB",
                                "openai_whisper-large-v3",
                                "openai_whisper-large-v3_947MB",
                                "openai_whisper-large-v3_turbo",
                                "openai_whisper-large-v3_turbo_954MB",
                                "distil-whisper_distil-large-v3",
                                "distil-whisper_distil-large-v3_594MB",
                                "distil-whisper_distil-large-v3_turbo",
                                "distil-whisper_distil-large-v3_turbo_600MB",
                                "openai_whisper-large-v3-v20240930",
                                "openai_whisper-large-v3-v20240930_turbo",
                                "openai_whisper-large-v3-v20240930_626MB",
                                "openai_whisper-large-v3-v20240930_turbo_632MB"}}},
      {.chips = "A14",
       .identifiers = {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
       .models = {.defaultModel = "openai_whisper-base",
                  .supported = {"openai_whisper-tiny", "openai_whisper-tiny.en",
                                "openai_whisper-base", "openai_whisper-base.en",
                                "openai_whisper-small", "openai_whisper-small.en"}}},
      {.chips = "A15",
       .identifiers = {"iPhone14", "iPad14,1", "iPad14,2"},
       .models = {.defaultModel = "openai_whisper-base", .supported = phoneModels()}},
  };
}

}  // namespace

// The table is built once, on first call, so builtInGroups runs only once however often the table
// is read.
const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
  static const ModelSupportConfig config("telvari-coreml-fallback", "0.4", builtInGroups(),
                                         /*includeFallback=*/false);
  return config;
}

// Returns a reference into that static table, so the list stays valid and unchanged for the whole
// program.
const std::vector<std::string>& Constants::knownModels() {
  return fallbackModelSupportConfig().knownModels();
}

}  // namespace telvari
