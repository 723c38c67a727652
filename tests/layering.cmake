# Fails when a source includes something above its layer:
#   data/   Qt Core, SQLite and the standard library; nothing of views/ or app/,
#           no widget, painting or printing header, no generated form (ui_*.h);
#   views/  anything of data/, nothing of app/;
#   tools/  anything of data/, nothing of app/, no generated form, no other
#           tool's files; views/ only in the CLI, for headless rendering;
#           the Jet reader, which links libmdb alone, nothing but its own
#           files, the protocol header, libmdb (with glib) and the standard
#           and system headers.
# Inside data/ the topics run one way, each using only those to its left:
#   store <- jet <- search <- export, report
# so a topic includes no header of a topic to its right (export and report
# are peers: neither uses the other), and no source defines a function or a
# member of a class that another topic's header declares (a link the
# includes alone would not show).
# Run by ctest as: cmake -DSOURCE_DIR=... -DQT_CORE_INCLUDES=... -P layering.cmake

cmake_policy(VERSION 3.25)

set(problems "")

# The topics of data/ by their place in the one direction; a topic may use
# those of a lower rank, and export and report share one.
set(topic_rank_store 0)
set(topic_rank_jet 1)
set(topic_rank_search 2)
set(topic_rank_export 3)
set(topic_rank_report 3)

function(data_topic path out)
  string(REGEX MATCH "^data/([a-z]+)/" matched "${path}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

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
        elseif(header MATCHES "^data/")
          file(RELATIVE_PATH relative ${SOURCE_DIR} ${source})
          data_topic("${relative}" from)
          data_topic("${header}" to)
          if(from AND to AND NOT from STREQUAL to)
            if(NOT DEFINED topic_rank_${from} OR NOT DEFINED topic_rank_${to})
              set(bad "a topic outside store, jet, search, export and report")
            elseif(NOT topic_rank_${to} LESS topic_rank_${from})
              set(bad "data/${to}/, which is not to the left of data/${from}/")
            endif()
          endif()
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

# What each topic's headers declare at the top: classes, structs,
# namespaces, and functions outside any namespace (one inside a namespace
# is the namespace's), by name.
set(topics store jet search export report)
set(top_function "^[A-Za-z_][A-Za-z0-9_:<>,*& ]* [*&]?([A-Za-z_][A-Za-z0-9_]*)\\(")
foreach(topic IN LISTS topics)
  set(declared_${topic} "")
  file(GLOB headers ${SOURCE_DIR}/data/${topic}/*.h)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} lines)
    set(in_namespace FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "^(class|struct|namespace) ([A-Za-z_][A-Za-z0-9_]*)[^;]*$")
        list(APPEND declared_${topic} "${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 STREQUAL "namespace")
          set(in_namespace TRUE)
        endif()
      elseif(line MATCHES "^}")
        set(in_namespace FALSE)
      elseif(NOT in_namespace AND
             NOT line MATCHES "^(using|return|typedef|friend|template|inline const) " AND
             line MATCHES "${top_function}")
        list(APPEND declared_${topic} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES declared_${topic})
endforeach()

# What each topic's sources define at the top: a member's class, a
# function's namespace, or else the function's name; nothing of an
# anonymous namespace. One that another topic's header declares, and no
# header of the source's own topic, is a link from that topic that the
# includes need not show.
foreach(topic IN LISTS topics)
  file(GLOB sources ${SOURCE_DIR}/data/${topic}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines)
    set(namespace "")
    foreach(line IN LISTS lines)
      set(name "")
      if(line MATCHES "^namespace ([A-Za-z_][A-Za-z0-9_]*)")
        set(namespace "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^namespace")
        set(namespace "-")
      elseif(line MATCHES "^}")
        set(namespace "")
      elseif(line MATCHES "^[A-Za-z_]" AND NOT line MATCHES ";$" AND
             NOT line MATCHES "^(return|using|typedef|template|static|namespace) ")
        if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)::[A-Za-z_~][A-Za-z0-9_]*\\(")
          set(name "${CMAKE_MATCH_1}")
        elseif(line MATCHES "${top_function}")
          set(name "${CMAKE_MATCH_1}")
        endif()
        if(namespace STREQUAL "-")
          set(name "")
        elseif(namespace AND name)
          set(name "${namespace}")
        endif()
      endif()
      if(NOT name OR name IN_LIST declared_${topic})
        continue()
      endif()
      foreach(other IN LISTS topics)
        if(NOT other STREQUAL topic AND name IN_LIST declared_${other})
          file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
          list(APPEND problems "${shown} defines ${name}, which data/${other}/ declares")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Dependencies against the layers' direction:\n  ${text}")
endif()
message(STATUS "layering: data/, views/ and tools/ include nothing above their layer, "
               "and data/'s topics run one way")
