# Extra wiring for the test programs that check the shared library and its
# installation (included by tests/CMakeLists.txt).

if(KVCACHE_SANITIZE)
  set(KVCACHE_TEST_SANITIZE_FLAGS "-fsanitize=address,undefined")
elseif(KVCACHE_TSAN)
  set(KVCACHE_TEST_SANITIZE_FLAGS "-fsanitize=thread")
else()
  set(KVCACHE_TEST_SANITIZE_FLAGS "")
endif()

if(TARGET kvcache_api_test AND TARGET KVCacheWrapper)
  # A client of the public header written in plain C, compiled as C.
  set(KVCACHE_C_CLIENT ${CMAKE_CURRENT_SOURCE_DIR}/api/WrapperHeaderClient.c)
  target_sources(kvcache_api_test PRIVATE ${KVCACHE_C_CLIENT})
  set_source_files_properties(${KVCACHE_C_CLIENT} PROPERTIES
    COMPILE_OPTIONS "-std=c11;-pedantic-errors;-Wall;-Wextra;-Werror")
  target_compile_definitions(kvcache_api_test PRIVATE
    KVCACHE_WRAPPER_LIBRARY="$<TARGET_FILE:KVCacheWrapper>")
  add_dependencies(kvcache_api_test KVCacheWrapper)
endif()

if(TARGET kvcache_install_test AND TARGET KVCacheWrapper)
  target_compile_definitions(kvcache_install_test PRIVATE
    KVCACHE_TEST_CMAKE="${CMAKE_COMMAND}"
    KVCACHE_TEST_C_COMPILER="${CMAKE_C_COMPILER}"
    KVCACHE_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
    KVCACHE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/install"
    KVCACHE_TEST_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
    KVCACHE_TEST_INCLUDEDIR="${CMAKE_INSTALL_INCLUDEDIR}"
    KVCACHE_TEST_SANITIZE_FLAGS="${KVCACHE_TEST_SANITIZE_FLAGS}")
  add_dependencies(kvcache_install_test KVCacheWrapper)
endif()

if(TARGET kvcache_watch_test)
  # A client of the watcher header written in plain C, compiled as C.
  set(KVCACHE_WATCH_C_CLIENT ${CMAKE_CURRENT_SOURCE_DIR}/watch/WatchHeaderClient.c)
  target_sources(kvcache_watch_test PRIVATE ${KVCACHE_WATCH_C_CLIENT})
  set_source_files_properties(${KVCACHE_WATCH_C_CLIENT} PROPERTIES
    COMPILE_OPTIONS "-std=c11;-pedantic-errors;-Wall;-Wextra;-Werror")
endif()
