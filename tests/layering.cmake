# Fails when a source includes something above its layer:
#   data/   Qt Core, SQLite and the standard library; nothing of views/ or app/,
#           no widget, painting or printing header, no generated form (ui_*.h);
#   views/  anything of data/, nothing of app/;
#   tools/  anything of data/, nothing of app/, no generated form, no other
#           tool's files; views/ only in the CLI, for headless rendering;
#           the Jet reader, which links libmdb alone, nothing but its own
#           files, the protocol header, libmdb (with glib) and the standard
#           and system headers.
# Run by ctest as: cmake -DSOURCE_DIR=... -DQT_CORE_INCLUDES=... -P layering.cmake

set(problems "")

function(check_folder folder)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
      set(bad "")
      if(header MATCHES "^app/")
        set(bad "the main window's layer")
      elseif(folder STREQUAL "data")
        if(header MATCHES "^views/" OR header MATCHES "^ui_")
          set(bad "a window")
        elseif(header MATCHES "^Qt(Gui|Widgets|PrintSupport)/")
          set(bad "a GUI module")
        elseif(header MATCHES "^Q[A-Za-z0-9]+$")
          # A Qt class header must be one of Qt Core's.
          set(found FALSE)
          foreach(dir IN LISTS QT_CORE_INCLUDES)
            if(EXISTS ${dir}/${header} OR EXISTS ${dir}/QtCore/${header})
              set(found TRUE)
            endif()
          endforeach()
          if(NOT found)
            set(bad "a Qt header outside Qt Core")
          endif()
        endif()
      elseif(folder STREQUAL "tools")
        file(RELATIVE_PATH relative ${SOURCE_DIR}/tools ${source})
        string(REGEX REPLACE "/.*" "" tool "${relative}")
        if(header MATCHES "^ui_")
          set(bad "a window's form")
        elseif(header MATCHES "^tools/" AND NOT header MATCHES "^tools/${tool}/")
          set(bad "another tool's files")
        elseif(tool STREQUAL "jetreader")
          # Its own files, the protocol, libmdb with glib, or a standard or
          # system header: a lower-case name, perhaps under sys/.
          if(NOT (header MATCHES "^tools/jetreader/" OR
                  header STREQUAL "data/jet/JetReaderProtocol.h" OR
                  header MATCHES "^(glib|mdbtools)\\.h$" OR
                  (header MATCHES "^(sys/)?[a-z0-9_]+(\\.h)?$" AND
                   NOT header MATCHES "^(sqlite3|xlsxwriter|zip|zlib)\\.h$")))
            set(bad "more than the reader links: libmdb and the standard library")
          endif()
        elseif(header MATCHES "^views/" AND NOT tool STREQUAL "cli")
          set(bad "a window, which only the CLI's headless report uses")
        endif()
      endif()
      if(bad)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        list(APPEND problems "${shown} includes ${header} (${bad})")
        set(problems "${problems}" PARENT_SCOPE)
      endif()
    endforeach()
  endforeach()
endfunction()

check_folder(data)
check_folder(views)
check_folder(tools)

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that reach up the stack:\n  ${text}")
endif()
message(STATUS "layering: data/, views/ and tools/ include nothing above their layer")
