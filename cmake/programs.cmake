# The three programs and the libraries they share. Sources are found per folder, so a
# folder joins the build when its first source arrives:
#   qarvel_common  sim/input, sim/processing: linked by Qarvel and Tolvenk
#   qarvel_sim     sim/state, sim/pulseq, sim/fitting, sim/driver (less Qarvel.cpp): the
#                  simulation proper
#   brastolm_lib   convert/ (less Brastolm.cpp)
# Program code includes its headers by their path from the top: "sim/input/Parser.h".

function(korvex_program_library target)
  cmake_parse_arguments(arg "" "" "SOURCES;LINK" ${ARGN})
  if(arg_SOURCES)
    add_library(${target} STATIC ${arg_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC korvex ${arg_LINK})
    korvex_unity(${target})
  endif()
endfunction()

function(korvex_program name main)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${main})
    add_executable(${name} ${main})
    foreach(library ${ARGN})
      if(TARGET ${library})
        target_link_libraries(${name} PRIVATE ${library})
      endif()
    endforeach()
    target_link_libraries(${name} PRIVATE korvex)
    target_link_options(${name} PRIVATE ${KORVEX_PROGRAM_LINK_OPTIONS})
    if(CBLAS_STATIC_LIBRARY)
      set_target_properties(${name} PROPERTIES KORVEX_STATIC_BLAS ON)
      target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/korvex/detail/fortran_strings.cpp)
    endif()
  endif()
endfunction()

file(GLOB qarvel_common_sources CONFIGURE_DEPENDS
     sim/input/*.cpp sim/processing/*.cpp)
korvex_program_library(qarvel_common SOURCES ${qarvel_common_sources})

file(GLOB qarvel_sim_sources CONFIGURE_DEPENDS sim/state/*.cpp sim/pulseq/*.cpp sim/fitting/*.cpp
     sim/driver/*.cpp)
list(FILTER qarvel_sim_sources EXCLUDE REGEX "/sim/driver/Qarvel\\.cpp$")
if(TARGET qarvel_common)
  korvex_program_library(qarvel_sim SOURCES ${qarvel_sim_sources} LINK qarvel_common)
else()
  korvex_program_library(qarvel_sim SOURCES ${qarvel_sim_sources})
endif()

file(GLOB brastolm_sources CONFIGURE_DEPENDS convert/*.cpp)
list(FILTER brastolm_sources EXCLUDE REGEX "/convert/Brastolm\\.cpp$")
korvex_program_library(brastolm_lib SOURCES ${brastolm_sources})

file(GLOB tolvenk_sources CONFIGURE_DEPENDS proc/*.cpp)
list(FILTER tolvenk_sources EXCLUDE REGEX "/proc/Tolvenk\\.cpp$")
korvex_program_library(tolvenk_lib SOURCES ${tolvenk_sources} LINK qarvel_common)

korvex_program(Qarvel sim/driver/Qarvel.cpp qarvel_sim qarvel_common)
korvex_program(Tolvenk proc/Tolvenk.cpp tolvenk_lib qarvel_common)
korvex_program(Brastolm convert/Brastolm.cpp brastolm_lib)
