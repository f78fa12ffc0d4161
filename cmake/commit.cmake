# The commit --wrapper-version names: LAUNCHER_COMMIT when given (both builds
# of scripts/reproducible.sh get the same), else git's HEAD where the sources
# are a clone, else "unknown".
set(LAUNCHER_COMMIT "" CACHE STRING "The commit the launchers report; empty: git's HEAD, or unknown")
set(LAUNCHER_BUILD_COMMIT unknown)
if(LAUNCHER_COMMIT)
  set(LAUNCHER_BUILD_COMMIT ${LAUNCHER_COMMIT})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND git rev-parse HEAD --git-path HEAD --git-path logs/HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_failed
    OUTPUT_VARIABLE git_answers OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_failed)
    string(REPLACE "\n" ";" git_answers "${git_answers}")
    list(POP_FRONT git_answers LAUNCHER_BUILD_COMMIT)
    # Every move of HEAD configures again: a launcher never names an older commit.
    foreach(file IN LISTS git_answers)
      get_filename_component(file ${file} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS ${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      endif()
    endforeach()
  endif()
endif()
