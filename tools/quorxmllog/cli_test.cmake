# quorxmllog on every build (under Wine for the Windows ones): success paths and the
# exit codes that scripts rely on. A failure leaves no output file.
set(run ${EMULATOR} ${TOOL})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect code)
  execute_process(COMMAND ${run} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${WORK})
  # Wine under heavy load once failed to start the program itself (its own start.exe's
  # message, nothing of ours ran): that is tried once more, never a failure of the tool.
  if(EMULATOR AND NOT rc EQUAL code AND "${out}${err}" MATCHES "ShellExecuteEx failed")
    message(STATUS "Wine could not start quorxmllog ${ARGN}; once more")
    execute_process(COMMAND ${run} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    WORKING_DIRECTORY ${WORK})
  endif()
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "quorxmllog ${ARGN}: exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_said what pattern)
  if(NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "${what} said: ${out}${err}\n(expected: ${pattern})")
  endif()
endfunction()

expect(0 --help)
expect(0 record --help)
expect(0 demo --help)
expect(2)
expect(2 frobnicate)
expect(0 record ${DATA}/small.csv -o small.xml --name Small --type Diagnostic --extra "<!-- x -->")
file(READ ${WORK}/small.xml xml)
foreach(piece "<Type>Diagnostic</Type>" "<Point Timestamp=\"100\" Value=\"1, low\"/>"
              "<Unit>rpm</Unit>" "<Duration>200</Duration>")
  string(FIND "${xml}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "small.xml lacks ${piece}")
  endif()
endforeach()
# Typed header cells: an empty mnemonic, escaped brackets, texts that look like numbers.
expect(0 record ${DATA}/typed.csv -o typed.xml)
file(READ ${WORK}/typed.xml xml)
string(REGEX REPLACE "[\r\n\t]" "" xml "${xml}")
foreach(piece "<Mnemo/>" "<Mnemo>A[1]</Mnemo><Label>A[1][V]</Label>" "<Unit>V</Unit>" "<Point Timestamp=\"0\" Value=\"1.5\"/>"
              "<Point Timestamp=\"10\" Value=\"3.250000\"/>" "<Point Timestamp=\"0\" Value=\"007\"/>"
              "<Mnemo>Code</Mnemo><Label>Code</Label><Type>String</Type>")
  string(FIND "${xml}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "typed.xml lacks ${piece}")
  endif()
endforeach()
expect(1 record ${DATA}/bad_typed_header.csv -o bad.xml)
# A temporary directory that does not exist is refused before anything is recorded.
foreach(command "record;${DATA}/small.csv" "demo;--seconds;1")
  expect(1 ${command} -o bad.xml --temp ${WORK}/no-such-dir)
  if(NOT err MATCHES "no-such-dir: the temporary directory does not exist")
    message(FATAL_ERROR "quorxmllog ${command} --temp no-such-dir said: ${err}")
  endif()
endforeach()
expect(0 demo -o demo.xml --seconds 30)
expect(1 record ${DATA}/bad_time.csv -o bad.xml)
expect(1 record ${DATA}/too_many_cells.csv -o bad.xml)
expect(1 record ${DATA}/missing.csv -o bad.xml)
expect(2 record ${DATA}/small.csv -o bad.xml --type Nope)
expect(1 record ${DATA}/small.csv -o missing-dir/bad.xml)
# --extra stands before <Header>: well-formed, without elements; checked before anything is written.
expect(1 record ${DATA}/small.csv -o bad.xml --extra "hello <b>")
expect_said("record --extra \"hello <b>\"" "--extra: 1:7: an element, <b>, .*nothing was written")
expect(1 record ${DATA}/small.csv -o bad.xml --extra "a & b")
expect_said("record --extra \"a & b\"" "--extra: 1:4: expected an entity name.*nothing was written")
expect(1 record ${DATA}/small.csv -o bad.xml "--extra=text <a/>")
expect_said("record --extra <a/>" "--extra: 1:6: an element, <a>, where only text")
foreach(fragment "<a>" "</a>" "<a b=c/>" "a & b" "<!-- a -- b -->" "a ]]> b" "<a></b>" "<?xml version='1.0'?>"
                 "<!DOCTYPE a>" "<a x='1' x='2'/>" "<a" "a < b" "<a b='<'/>" "<1a/>" "<a/>" "<a/><b c='d'>x</b>"
                 "<Bench id='7'>a</Bench>")
  expect(1 record ${DATA}/small.csv -o bad.xml "--extra=${fragment}")
  expect_said("record --extra ${fragment}" "--extra: 1:[0-9]+: ")
endforeach()
foreach(fragment "plain text" "<!-- a - b -->" "<?pi data?>" "a > b ]] c"
                 "bench 7<![CDATA[<x> &]]><?pi x?><!-- op -->")
  expect(0 record ${DATA}/small.csv -o extra.xml "--extra=${fragment}")
endforeach()
if(EXISTS ${WORK}/bad.xml)
  message(FATAL_ERROR "a failed record left bad.xml")
endif()

# Conventions: --version, --output as the long name of -o, causes named for -o.
expect(0 --version)
expect_said("--version" "^quorxmllog [0-9]+\\.[0-9]+\\.[0-9]+ \\(QuorXmlLogger [0-9]+\\.[0-9]+\\.[0-9]+\\)")
expect(0 demo --output=long.xml --seconds 1)
expect(0 demo --output long.xml --seconds 1)
file(MAKE_DIRECTORY ${WORK}/a-dir)
foreach(command "record;${DATA}/small.csv" "demo;--seconds;1")
  expect(1 ${command} -o a-dir)
  expect_said("${command} -o a-dir" "a-dir is a directory")
endforeach()

# A device is no input of any command: refused at once, never read.
if(EMULATOR)
  set(device NUL)
else()
  set(device /dev/null)
endif()
foreach(command "info;${device}" "record;${device};-o;bad.xml" "record;${DATA}/small.csv;--channels;${device};-o;bad.xml"
                "plot;${device};-o;bad.html;--viewer;${DATA}/viewer_stub.html"
                "plot;${DATA}/small.csv;-o;bad.html;--viewer;${device}")
  expect(1 ${command})
  expect_said("${command}" "not a regular file")
endforeach()

# info: the header and the channels, checked against the format as the file is read.
expect(0 info demo.xml)
expect_said("info demo.xml" "log \"Engine demo\" \\(Measurement\\), duration 30, 5 channels, [0-9]+ points")
expect_said("info demo.xml" "\n +0 N +Float +rpm +300 0\\.\\.29900 ")
expect_said("info demo.xml" "zone Z1 \"Red zone\": 6500.000000 \\.\\. 8000.000000")
expect_said("info demo.xml" "legend \"Fault\": 1.500000 \\.\\. 2.500000")
expect(0 info demo.xml --json)
file(WRITE ${WORK}/demo.json "${out}")
if(PYTHON)
  execute_process(COMMAND ${PYTHON} -c "import json,sys; d=json.load(open(sys.argv[1])); c=d['channels'][0]; \
assert (d['name'], d['duration'], len(d['channels']), c['mnemo'], c['points'], c['max_time']) == \
('Engine demo', 30, 5, 'N', 300, 29900), d" ${WORK}/demo.json RESULT_VARIABLE rc ERROR_VARIABLE perr)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "info --json: ${perr}")
  endif()
endif()
# Files outside the format: info's refusals of them are cases of tests/corpus/logs; plot's here.
set(refused "cut_in_points.xml:19:4: .*cut short"
            "not_xml.xml:1:1: text before the root element"
            "wrong_root.xml:2:1: not a data-log file: its root element is <html>"
            "bad_channel_type.xml:30:14: the channel type \"Text\" is not Float or String")
set(inputs ${CORPUS}/cut_in_points.xml ${CORPUS}/not_xml.xml ${CORPUS}/wrong_root.xml ${CORPUS}/bad_channel_type.xml)
file(ARCHIVE_CREATE OUTPUT ${WORK}/demo.xml.gz PATHS ${WORK}/demo.xml FORMAT raw COMPRESSION GZip)

# recover: a dead host's folder and its parent.
set(journal "<QuorXmlLogJournal Version=\"1\"/>\r\n<Log Name=\"Dead &#27;[2J\" Type=\"Measurement\" Duration=\"10\"/>\r\n")
string(APPEND journal "<Channel Id=\"0\" Mnemo=\"N\" Label=\"Speed\" Type=\"Float\" Unit=\"rpm\"/>\r\n<Chan")
file(WRITE ${WORK}/temp/unfinished-20261224T101500Z-3f2a/TempXmlLogJournal.xml "${journal}")
file(WRITE ${WORK}/temp/unfinished-20261224T101500Z-3f2a/PointChannel_0.xml
     "<Point Timestamp=\"0\" Value=\"1.000000\"/>\r\n<Point Timestamp=\"5\" Value=\"2.000000\"/>\r\n<Poi")
set(dead ${WORK}/temp/unfinished-20261224T101500Z-3f2a)
expect(0 recover ${dead} --list)
expect_said("recover --list" "log \"Dead \\\\x1b\\[2J\" \\(Measurement\\), 1 channel\n  0 N \\(Float, rpm\\): 2 points\n2 points, 2 torn records")
expect(0 recover ${dead} --output recovered.xml)
expect(0 info recovered.xml)
expect_said("info recovered.xml" "0 N +Float +rpm +2 0\\.\\.5 +1 +2")
expect(0 recover ${WORK}/temp --list)
expect_said("recover --list of the parent" "1 folder in it does:\n  .*unfinished-20261224T101500Z-3f2a")
expect(1 recover ${WORK}/temp -o recovered.xml)
expect_said("recover of the parent" "holds no journal .*unfinished-20261224T101500Z-3f2a")
expect(2 recover ${dead} -o ${dead}/inside.xml)
# What it refuses in a journal or a point file: the recovery corpus (tests/corpus/recovery).

# plot: the page is the viewer with the log embedded; a failure leaves no page.
if(PLOT)
  expect(0 plot --help)
  expect(2 plot demo.xml)
  expect(2 plot -o demo.html)
  set(stub ${DATA}/viewer_stub.html)
  expect(0 plot demo.xml -o demo.html --viewer ${stub})
  expect(0 plot demo.xml -o demo.html --viewer ${stub})  # over an existing page
  expect(0 plot demo.xml -o ${device} --viewer ${stub})  # a device is written where it stands
  expect(1 plot demo.xml -o bad.html --viewer ${DATA}/small.csv)  # no marker
  expect(1 plot missing.xml -o bad.html --viewer ${stub})
  expect(1 plot demo.xml -o bad.html --viewer missing.html)
  expect(1 plot demo.xml -o missing-dir/bad.html --viewer ${stub})
  expect_said("plot -o missing-dir/bad.html" "the directory missing-dir does not exist")
  # A file that is not a whole data-log file gets no page.
  foreach(input reason IN ZIP_LISTS inputs refused)
    expect(1 plot ${input} -o bad.html --viewer ${stub})
    expect_said("plot ${input}" "${reason}")
  endforeach()
  expect(0 plot demo.xml.gz --output demogz.html --viewer ${stub})
  file(GLOB partials ${WORK}/.qxl-*)
  foreach(left bad.html bad.html.part demo.html.part ${partials})
    if(EXISTS ${WORK}/${left})
      message(FATAL_ERROR "a plot left ${left}")
    endif()
  endforeach()
  # Without --viewer, the page beside the program.
  file(MAKE_DIRECTORY ${WORK}/bin)
  file(COPY ${TOOL} ${LIBRARY} DESTINATION ${WORK}/bin)
  file(COPY_FILE ${stub} ${WORK}/bin/quorxmllog-viewer.html)
  get_filename_component(tool_name ${TOOL} NAME)
  set(run ${EMULATOR} ${WORK}/bin/${tool_name})
  expect(0 plot small.xml -o small.html)
  file(REMOVE_RECURSE ${WORK}/bin)
  if(PYTHON)
    foreach(page demo small demogz)
      string(REPLACE "gz" "" log ${page})
      execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_plot.py ${WORK}/${page}.html
                      ${WORK}/${log}.xml ${stub} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${page}.html: ${out}${err}")
      endif()
    endforeach()
  endif()
endif()
file(COPY ${WORK}/small.xml ${WORK}/typed.xml ${WORK}/demo.xml DESTINATION ${VALIDATION})
# The last extra text accepted.
file(COPY_FILE ${WORK}/extra.xml ${VALIDATION}/cli_extra.xml)
