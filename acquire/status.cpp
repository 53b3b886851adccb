// status.cpp - the acquisition program's four status lines.
//
// The elapsed time counts minutes of the month, ((day x 24) + hour) x 60 + minute, against the
// run start that RUN stored the same way; a run that lives across the turn of a month started in
// the month before, so the minutes of that month are added back.  The tape use is the tape
// records since MOUN against a reel of 5000 records of 0.016 units each, in per cent.  Fields
// that nothing has written yet (the title before the first RUN, the program name after its NUL)
// hold NUL bytes; they are shown as blanks so the lines stay plain text on the terminal, in
// messhm and in the log.

#include "acquire/status.h"

#include <ctime>
#include <string>

#include "acquire/AQ1.h"
#include "acquire/SETUP.h"
#include "acquire/SFILA.h"
#include "acquire/TIMER.h"
#include "acquire/colfield.h"
#include "acquire/postline.h"
#include "platform/clocktext.h"

namespace {

constexpr int32_t kStateColumns = 23;  // line 2: the state fills columns 1 to 23
constexpr int32_t kDayMinutes = 24 * 60;

// Days of the month before the one of now (a local date).
int32_t days_of_month_before(const std::tm& now) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int32_t month = (now.tm_mon + 11) % 12;
  const int32_t year = 1900 + now.tm_year - (now.tm_mon == 0 ? 1 : 0);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month] + (month == 1 && leap ? 1 : 0);
}

// Minutes since the run start of TIMER; 0 before the first run.
int32_t elapsed_minutes(const std::tm& now) {
  if (TIMER.run_start_minutes == 0) return 0;
  int32_t elapsed = ((24 * now.tm_mday + now.tm_hour) * 60 + now.tm_min) - TIMER.run_start_minutes;
  if (elapsed < 0) elapsed += days_of_month_before(now) * kDayMinutes;
  return elapsed;
}

std::string time_of_day(const std::tm& now) {
  return int_field(now.tm_hour, 2, 2) + ":" + int_field(now.tm_min, 2, 2) + ":" +
         int_field(now.tm_sec, 2, 2);
}

std::string state_line(const std::tm& now) {
  std::string line;
  if (AQ1.acquiring != 0) {
    const int32_t elapsed = elapsed_minutes(now);
    const int32_t hours = elapsed / 60;
    const int32_t minutes = elapsed - 60 * hours;
    line = "  EM ANDAMENTO:" + int_field(hours, 3, 2) + "H" + int_field(minutes, 3, 2) + "M";
  } else {
    line = "  PARADA:      ";
  }
  line.resize(kStateColumns, ' ');
  if (SETUP.loaded != 0) {
    line += "  -EH: " + shown_text(SETUP.name, 14);
  } else {
    line += "  -EH nao carregado";
  }
  return line;
}

std::string output_line() {
  const std::string buffers = "   -Buffers: " + int_field(AQ1.buffers, 6);
  if (SFILA.output_on == 0) return "  FILA DESLIGADO      " + buffers;
  const float percent = static_cast<float>(SFILA.tape_records) * 0.016f * 100.0f / 5000.0f;
  return "  FILA: " + shown_text(SFILA.output_name, 12) +
         " Recs.:" + int_field(SFILA.records_written, 5) + "(" + real_field(percent, 3, 1) + "%)" +
         buffers;
}

}  // namespace

void status() {
  const std::tm now = rt::local_now();
  post_line(" " + time_of_day(now) + " Hs   Run" + int_field(SFILA.run_number, 5) + " - " +
            shown_text(SFILA.header.title, 20));
  post_line(state_line(now));
  post_line(output_line());
  post_line("  Rate:  " + real_field(AQ1.rate / 1000.0f, 7, 2) + "kB/s");
}
