// Tests of pathclip: a name taken from between given columns, closed by a blank or a ",".

#include "lib/pathclip.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using std::string;

struct Case {
  string text;
  int32_t first;
  int32_t last;
  int32_t error;
  string name;
};

TEST(Pathclip, NamesBetweenColumns) {
  const std::vector<Case> cases = {
      {" ABC" + string(16, ' '), 1, 20, 0, "ABC"},
      {"ABCDEFGHIJ", 1, 10, 1, ""},          // runs to the last column, no blank after it
      {"ABC DEF", 1, 3, 1, ""},              // the blank lies outside the columns
      {" AB,CD  ", 1, 8, 0, "AB"},           // a "," before the next blank ends it
      {" AB CD,E ", 1, 9, 0, "AB"},          // a blank before the "," ends it
      {" AB,CD", 1, 6, 1, ""},               // a "," alone does not close a name at the end
      {" ,AB ", 1, 5, 1, ""},                // empty name
      {"     ", 1, 5, 1, ""},                // nothing in the columns
      {" AB!CD ", 1, 7, 0, "AB"},            // the copy stops before "!"
      {" AB\rCD ", 1, 7, 0, "AB"},           // and before a carriage return
      {"XXXX NAME YYYY", 5, 11, 0, "NAME"},
      {"  AB  ", 1, 100, 0, "AB"},           // columns past the text are not looked at
      {"  AB  ", -3, 6, 0, "AB"},
      {" " + string(80, 'n') + " ", 1, 82, 0, string(80, 'n')},
      {" " + string(81, 'n') + " ", 1, 83, 1, ""},  // longer than 80
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "] " + std::to_string(c.first) + ".." + std::to_string(c.last));
    std::array<char, 80> name;
    name.fill('#');
    int32_t error = -7;
    pathclip(c.text, c.first, c.last, name, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(string(name.data(), 80), c.name + string(80 - c.name.size(), ' '));
  }
}

}  // namespace
