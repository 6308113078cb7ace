# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the replay pass (fuzz/replay/CMakeLists.txt). For each name:
#   fuzz_<name>_SOURCE  the file defining LLVMFuzzerTestOneInput
#   fuzz_<name>_LIBS    the module code it drives
#   fuzz_<name>_DEFS    compile definitions (optional)
# Its seeds are fuzz/corpus/<name>/, its past findings fuzz/regressions/<name>/.

pkg_check_modules(FUZZ_SODIUM REQUIRED IMPORTED_TARGET libsodium)

set(KELVARRO_FUZZ_TARGETS
  wav_riff
  lock_header
  stub_unlock
  todib_bmp
  todib_png
  todib_jpeg
  todib_gif
  todib_webp
  todib_tiff
  todib_heif
  todib_avif
  bmp_decode
  unzip_entryname
  zip_commandline
  unzip_commandline
  unzip_directory
  id3_tags
  tag_reading
  unzip_list)

set(fuzz_wav_riff_SOURCE wav_riff.cpp)
set(fuzz_wav_riff_LIBS daskoro_core)

set(fuzz_lock_header_SOURCE lock_header.cpp)
set(fuzz_lock_header_LIBS zant_core PkgConfig::FUZZ_SODIUM)

set(fuzz_stub_unlock_SOURCE stub_unlock.cpp)
set(fuzz_stub_unlock_LIBS sfxstub_logic_lowcost)

foreach(format BMP PNG JPEG GIF WEBP TIFF HEIF AVIF)
  string(TOLOWER ${format} lower)
  set(fuzz_todib_${lower}_SOURCE todib.cpp)
  set(fuzz_todib_${lower}_LIBS imgctl_core)
  set(fuzz_todib_${lower}_DEFS TODIB_${format})
endforeach()

set(fuzz_bmp_decode_SOURCE bmp_decode.cpp)
set(fuzz_bmp_decode_LIBS imgctl_core)

set(fuzz_unzip_entryname_SOURCE unzip_entryname.cpp)
set(fuzz_unzip_entryname_LIBS kelvarro_zipcore)

set(fuzz_zip_commandline_SOURCE zip_commandline.cpp)
set(fuzz_zip_commandline_LIBS kelvarro_zipcore)

set(fuzz_unzip_commandline_SOURCE unzip_commandline.cpp)
set(fuzz_unzip_commandline_LIBS kelvarro_zipcore)

set(fuzz_unzip_directory_SOURCE unzip_directory.cpp)
set(fuzz_unzip_directory_LIBS kelvarro_zipcore)

set(fuzz_id3_tags_SOURCE id3_tags.cpp)
set(fuzz_id3_tags_LIBS vexmur_core)
set(fuzz_tag_reading_SOURCE tag_reading.cpp)
set(fuzz_tag_reading_LIBS vexmur_core)

# UnZipList is in the export file, which has no library of its own.
set(fuzz_unzip_list_SOURCE unzip_list.cpp ${CMAKE_CURRENT_LIST_DIR}/../outside/zip/src/unzip32.cpp)
set(fuzz_unzip_list_LIBS kelvarro_zipcore)
list(APPEND KELVARRO_FUZZ_TARGETS unzip_libarchive)
set(fuzz_unzip_libarchive_SOURCE unzip_libarchive.cpp ${CMAKE_CURRENT_LIST_DIR}/../outside/zip/src/unzip32.cpp)
set(fuzz_unzip_libarchive_LIBS kelvarro_zipcore)

# fuzz_add_target_executable(<executable> <name> [extra sources...])
# The target's harness built into <executable> with its module libraries.
function(fuzz_add_target_executable executable name)
  set(dir ${KELVARRO_SOURCE_FUZZ_DIR})
  add_executable(${executable} ${dir}/${fuzz_${name}_SOURCE} ${ARGN})
  target_include_directories(${executable} PRIVATE ${dir})
  target_link_libraries(${executable} PRIVATE ${fuzz_${name}_LIBS})
  if(fuzz_${name}_DEFS)
    target_compile_definitions(${executable} PRIVATE ${fuzz_${name}_DEFS})
  endif()
endfunction()
set(KELVARRO_SOURCE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
