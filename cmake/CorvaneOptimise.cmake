# Link-time and profile-guided optimisation of optimised builds, Linux and Windows alike.
#
# CORVANE_LTO=ON compiles and links with -flto. CORVANE_PGO takes two passes in one build folder
# (the profile files are named after the object files, so both passes must build the same objects
# in the same place):
#   1. configure with CORVANE_PGO=GENERATE, build, then build the target pgo-train, which plays the
#      shared test ROMs and a synthetic game with the instrumented programs (under Wine for the
#      Windows build) and leaves the profile in CORVANE_PGO_DIR;
#   2. configure again with CORVANE_PGO=USE and build: every object is compiled with the profile.
# The presets pgo-generate / pgo-use and windows-pgo-generate / windows-pgo-use do exactly this.
option(CORVANE_LTO "Compile and link with link-time optimisation" OFF)
set(CORVANE_LTO_JOBS 4 CACHE STRING "Parallel jobs of the link-time compile")
set(CORVANE_PGO "" CACHE STRING "Profile-guided optimisation pass: empty, GENERATE or USE")
set_property(CACHE CORVANE_PGO PROPERTY STRINGS "" GENERATE USE)
set(CORVANE_PGO_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH "Where the profile is written and read")

if(CORVANE_LTO)
    add_compile_options(-flto=${CORVANE_LTO_JOBS})
    add_link_options(-flto=${CORVANE_LTO_JOBS})
    # The archives of objects compiled with -flto need the plugin-aware tools.
    if(CMAKE_CXX_COMPILER_AR)
        set(CMAKE_AR ${CMAKE_CXX_COMPILER_AR})
    endif()
    if(CMAKE_CXX_COMPILER_RANLIB)
        set(CMAKE_RANLIB ${CMAKE_CXX_COMPILER_RANLIB})
    endif()
endif()

if(CORVANE_PGO STREQUAL "GENERATE")
    # One thread writes the counters; -fprofile-update=single keeps them cheap.
    add_compile_options(-fprofile-generate=${CORVANE_PGO_DIR} -fprofile-update=single)
    add_link_options(-fprofile-generate=${CORVANE_PGO_DIR})
elseif(CORVANE_PGO STREQUAL "USE")
    # Objects the training never reached have no profile; they are compiled as without one.
    add_compile_options(-fprofile-use=${CORVANE_PGO_DIR} -fprofile-partial-training
        -fprofile-correction -Wno-missing-profile)
    add_link_options(-fprofile-use=${CORVANE_PGO_DIR})
elseif(NOT CORVANE_PGO STREQUAL "")
    message(FATAL_ERROR "CORVANE_PGO is GENERATE, USE or empty, not '${CORVANE_PGO}'")
endif()

# The training run: what the program spends its time on, the machine's frame step above all.
function(corvane_add_pgo_training)
    if(NOT CORVANE_PGO STREQUAL "GENERATE")
        return()
    endif()
    set(runner "")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    set(bench_game "")
    set(depends corvane-cli)
    if(TARGET bench_game)
        set(bench_game $<TARGET_FILE:bench_game>)
        list(APPEND depends bench_game)
    endif()
    add_custom_target(pgo-train
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVANE_PGO_DIR}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_PGO_DIR}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/pgo_train.sh "${runner}" $<TARGET_FILE:corvane-cli>
            ${CORVANE_SHARED_DIR}/testroms ${bench_game}
        DEPENDS ${depends}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        COMMENT "Recording the optimisation profile on the shared test ROMs"
        USES_TERMINAL VERBATIM)
endfunction()
