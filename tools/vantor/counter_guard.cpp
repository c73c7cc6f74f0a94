#include "counter_guard.h"

#include <filesystem>
#include <memory>

#include "config/handler_ini_config_file_path_helper.h"
#include "config/vt_configure.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "platform/shared_memory_reader.h"
#include "vantorlib.h"
#include "vantorlib_counters.h"

namespace vantor_tool {

CounterReset PredictCounterReset(int32_t engine, const void* library_address) {
  using namespace corvane::vantor;
  if (engine != VTDL_FILE && engine != VTDL_BEHAVIOR) return {};  // no settings are loaded
  // The library's own search and INI reader, with a log that writes nowhere.
  auto log = std::make_shared<CCNamedLog>(std::make_shared<CCLog>(L"", false), L"GLOB");
  HandlerIniConfigFilePathHelper search(*log, library_address);
  std::wstring path;
  FileSystem::FileOpError error;
  if (search.SearchConfigPath(&path, &error) != KRD_OK) return {};
  VtConfigure config(log);
  config.LoadFromIniFile(path, engine == VTDL_FILE ? L"VTDL_FILE" : L"VTDL_BEHAVIOR", true);
  int32_t enabled = 0;
  if (config.GetInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, &enabled) != 0 || enabled != 1)
    return {};
  // Without a block there is no host to disturb (the handle makes a new one);
  // a block the library would not use it does not reset either.
  const std::string block = VTDL_PERF_COUNTER_PREFIX + std::to_string(engine);
  SharedMemoryReader reader;
  if (reader.Open(block, VTDL_PERF_COUNTER_BLOCK_SIZE) || !reader.owned_by_this_user_or_root())
    return {};
  return {true, std::filesystem::path(path).string(), block, reader.owner()};
}

}  // namespace vantor_tool
