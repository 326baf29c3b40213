# Extra wiring for the test programs that check the shared library and its
# installation (included by tests/CMakeLists.txt).

if(KVCACHE_SANITIZE)
  set(KVCACHE_TEST_SANITIZE_FLAGS "-fsanitize=address,undefined")
  # A Python process loads the instrumented library only with the
  # AddressSanitizer runtime preloaded.
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE KVCACHE_TEST_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(KVCACHE_TSAN)
  set(KVCACHE_TEST_SANITIZE_FLAGS "-fsanitize=thread")
else()
  set(KVCACHE_TEST_SANITIZE_FLAGS "")
endif()
if(NOT KVCACHE_SANITIZE OR NOT IS_ABSOLUTE "${KVCACHE_TEST_ASAN_RUNTIME}")
  set(KVCACHE_TEST_ASAN_RUNTIME "")
endif()

# The Python that runs the Python package's tests: the first candidate that
# has pytest (Debian's python3-pytest lives in /usr/bin/python3), else
# python3 on the PATH, whose tests then fail naming the missing module.
set(KVCACHE_TEST_PYTHON "" CACHE FILEPATH "Python interpreter for the Python package's tests")
if(NOT KVCACHE_TEST_PYTHON)
  find_program(KVCACHE_PATH_PYTHON3 python3)
  foreach(candidate /usr/bin/python3 ${KVCACHE_PATH_PYTHON3})
    if(EXISTS "${candidate}")
      execute_process(COMMAND ${candidate} -c "import pytest"
        RESULT_VARIABLE has_pytest OUTPUT_QUIET ERROR_QUIET)
      if(has_pytest EQUAL 0)
        set(KVCACHE_TEST_PYTHON_FOUND ${candidate})
        break()
      endif()
    endif()
  endforeach()
  if(NOT KVCACHE_TEST_PYTHON_FOUND)
    if(EXISTS /usr/bin/python3)
      set(KVCACHE_TEST_PYTHON_FOUND /usr/bin/python3)
    else()
      set(KVCACHE_TEST_PYTHON_FOUND ${KVCACHE_PATH_PYTHON3})
    endif()
  endif()
else()
  set(KVCACHE_TEST_PYTHON_FOUND ${KVCACHE_TEST_PYTHON})
endif()

# The Python package's tests against the library of this build.
if(TARGET KVCacheShared)
  set(python_env
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "KVCACHE_LIBRARY=$<TARGET_FILE:KVCacheShared>")
  if(KVCACHE_TEST_ASAN_RUNTIME)
    list(APPEND python_env "LD_PRELOAD=${KVCACHE_TEST_ASAN_RUNTIME}"
      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  add_test(NAME PythonPackageTest
    COMMAND ${KVCACHE_TEST_PYTHON_FOUND} -m pytest -q -p no:cacheprovider
      ${PROJECT_SOURCE_DIR}/python/tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(PythonPackageTest PROPERTIES ENVIRONMENT "${python_env}" TIMEOUT 300)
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

if(TARGET kvcache_api_test AND TARGET KVCacheShared)
  # A client of KVCache.h in plain C, and the application library's images.
  set(KVCACHE_APP_C_CLIENT ${CMAKE_CURRENT_SOURCE_DIR}/api/AppHeaderClient.c)
  target_sources(kvcache_api_test PRIVATE ${KVCACHE_APP_C_CLIENT})
  set_source_files_properties(${KVCACHE_APP_C_CLIENT} PROPERTIES
    COMPILE_OPTIONS "-std=c11;-pedantic-errors;-Wall;-Wextra;-Werror")
  target_compile_definitions(kvcache_api_test PRIVATE
    KVCACHE_APP_LIBRARY="$<TARGET_FILE:KVCacheShared>"
    KVCACHE_APP_STATIC_LIBRARY="$<TARGET_FILE:KVCacheStatic>")
  add_dependencies(kvcache_api_test KVCacheShared KVCacheStatic)
endif()

if(TARGET kvcache_install_test AND TARGET KVCacheWrapper)
  target_compile_definitions(kvcache_install_test PRIVATE
    KVCACHE_TEST_CMAKE="${CMAKE_COMMAND}"
    KVCACHE_TEST_C_COMPILER="${CMAKE_C_COMPILER}"
    KVCACHE_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
    KVCACHE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/install"
    KVCACHE_TEST_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
    KVCACHE_TEST_INCLUDEDIR="${CMAKE_INSTALL_INCLUDEDIR}"
    KVCACHE_TEST_SANITIZE_FLAGS="${KVCACHE_TEST_SANITIZE_FLAGS}"
    KVCACHE_TEST_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    KVCACHE_TEST_PROJECT_DIR="${PROJECT_SOURCE_DIR}"
    KVCACHE_TEST_PYTHON="${KVCACHE_TEST_PYTHON_FOUND}"
    KVCACHE_TEST_ASAN_RUNTIME="${KVCACHE_TEST_ASAN_RUNTIME}")
  add_dependencies(kvcache_install_test KVCacheWrapper KVCacheShared KVCacheStatic)
endif()

if(TARGET kvcache_watch_test)
  # A client of the watcher header written in plain C, compiled as C.
  set(KVCACHE_WATCH_C_CLIENT ${CMAKE_CURRENT_SOURCE_DIR}/watch/WatchHeaderClient.c)
  target_sources(kvcache_watch_test PRIVATE ${KVCACHE_WATCH_C_CLIENT})
  set_source_files_properties(${KVCACHE_WATCH_C_CLIENT} PROPERTIES
    COMPILE_OPTIONS "-std=c11;-pedantic-errors;-Wall;-Wextra;-Werror")
endif()

if(TARGET kvcache_watch_test AND TARGET kvcache)
  add_dependencies(kvcache_watch_test kvcache)  # the watch command's tests run the tool
endif()

# The Python package's annotations, under mypy --strict (Debian's
# python3-mypy, for the interpreter that runs the package's tests): the
# package itself and what python/tests/typing_usage.py says its calls return.
add_test(NAME PythonTypesTest
  COMMAND ${KVCACHE_TEST_PYTHON_FOUND} -m mypy --strict --cache-dir=/dev/null
    ${PROJECT_SOURCE_DIR}/python/tests/typing_usage.py
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(PythonTypesTest PROPERTIES
  ENVIRONMENT "MYPYPATH=${PROJECT_SOURCE_DIR}/python" TIMEOUT 300)

if(TARGET kvcache_reference_test)
  target_compile_definitions(kvcache_reference_test PRIVATE
    KVCACHE_TEST_PYTHON="${KVCACHE_TEST_PYTHON_FOUND}"
    KVCACHE_TEST_PROJECT_DIR="${PROJECT_SOURCE_DIR}")
endif()

if(TARGET kvcache_examples_test)
  # The examples as built here, and the Python one over this build's library.
  set(example_python "env PYTHONPATH='${PROJECT_SOURCE_DIR}/python' PYTHONDONTWRITEBYTECODE=1")
  string(APPEND example_python " KVCACHE_LIBRARY='$<TARGET_FILE:KVCacheShared>'")
  if(KVCACHE_TEST_ASAN_RUNTIME)
    string(APPEND example_python " LD_PRELOAD='${KVCACHE_TEST_ASAN_RUNTIME}'"
      " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
  string(APPEND example_python " '${KVCACHE_TEST_PYTHON_FOUND}' '${PROJECT_SOURCE_DIR}/examples/python")
  target_compile_definitions(kvcache_examples_test PRIVATE
    KVCACHE_TEST_EXAMPLE_C="$<TARGET_FILE:kvcache_example_c>"
    KVCACHE_TEST_EXAMPLE_CPP="$<TARGET_FILE:kvcache_example_cpp>"
    KVCACHE_TEST_EXAMPLE_SETTINGS_CPP="$<TARGET_FILE:kvcache_example_settings_cpp>"
    "KVCACHE_TEST_EXAMPLE_PYTHON=\"${example_python}/writer_reader.py'\""
    "KVCACHE_TEST_EXAMPLE_SETTINGS_PYTHON=\"${example_python}/settings_watcher.py'\"")
  add_dependencies(kvcache_examples_test kvcache_example_c kvcache_example_cpp
    kvcache_example_settings_cpp KVCacheShared)
endif()

if(TARGET kvcache_store_test)
  # The checked-in store files that pin the stored format.
  target_compile_definitions(kvcache_store_test PRIVATE
    KVCACHE_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/store/golden")
endif()
