# udev_rule_test.cmake - the udev rule names the board that vek-usb opens, vendor 04b4 and
# product 8613, and gives its USB device node to the group plugdev for reading and writing.
#
# Run with cmake -P and RULES, the rule file.  A rule is one line that is neither blank nor a
# comment; the file must hold exactly one, made of exactly the keys below.

file(STRINGS "${RULES}" lines)
set(rules "")
foreach(_line IN LISTS lines)
  if(NOT _line MATCHES "^[ \t]*(#|$)")
    list(APPEND rules "${_line}")
  endif()
endforeach()
list(LENGTH rules count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${RULES}: ${count} rules, one expected")
endif()

string(REPLACE ", " ";" keys "${rules}")
list(SORT keys)
set(wanted [[SUBSYSTEM=="usb"]] [[ENV{DEVTYPE}=="usb_device"]] [[ATTR{idVendor}=="04b4"]]
           [[ATTR{idProduct}=="8613"]] [[MODE="0660"]] [[GROUP="plugdev"]])
list(SORT wanted)
if(NOT keys STREQUAL wanted)
  message(FATAL_ERROR "${RULES}: the rule\n  ${rules}\nholds the keys\n  ${keys}\nnot\n  ${wanted}")
endif()
