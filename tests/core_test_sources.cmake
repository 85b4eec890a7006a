# The portable unit tests (the core's, and launcher-cli's progress line), the
# same on both systems: tests/CMakeLists.txt and tests/windows/CMakeLists.txt
# build them from this one list.
set(launcher_core_test_sources
  unit/base/text_format_test.cpp
  unit/base/quote_test.cpp
  unit/core/sync_test.cpp
  unit/core/logger_test.cpp
  unit/core/config_test.cpp
  unit/core/paths_test.cpp
  unit/core/sha256_test.cpp
  unit/core/manifest_test.cpp
  unit/core/json_reader_test.cpp
  unit/core/release_statement_test.cpp
  unit/core/redirect_target_test.cpp
  unit/core/rate_limit_test.cpp
  unit/core/server_address_test.cpp
  unit/tools/transfer_progress_test.cpp
  unit/tools/bsdiff_patch_test.cpp
  unit/core/file_failure_test.cpp
)
