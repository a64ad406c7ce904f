# What an installation of the project holds, shared by the test of `cmake --install` and the
# test of the Debian package. Included by cmake -P scripts.

# Every file an installation holds, relative to its prefix. `with_tablomat` is true when the
# wizard program is part of the build; `icon_sizes` lists the sizes of the icon files.
function(tbm_expected_files out with_tablomat icon_sizes)
  set(files
    bin/tbmconv
    share/applications/tablomat.desktop
    share/man/man1/tbmconv.1.gz
    share/doc/tablomat/README.md
    share/tablomat/help/index.html
    share/tablomat/help/help.css)
  if(with_tablomat)
    list(APPEND files bin/tablomat)
  endif()
  foreach(topic RANGE 1013 1022)
    list(APPEND files share/tablomat/help/${topic}.html)
  endforeach()
  foreach(size IN LISTS icon_sizes)
    list(APPEND files share/icons/hicolor/${size}x${size}/apps/tablomat.png)
  endforeach()
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Failures are collected so that one run reports all of them.
set(tbm_failures 0)
macro(tbm_fail text)
  message(SEND_ERROR "${text}")
  math(EXPR tbm_failures "${tbm_failures} + 1")
endmacro()

macro(tbm_finish)
  if(tbm_failures GREATER 0)
    message(FATAL_ERROR "${tbm_failures} check(s) failed")
  endif()
endmacro()
