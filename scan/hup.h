// hup.h - writing the histogram image back to the his_file (HUP, and the first step of ENDH).
#pragma once

// With a his_file open and the image inside the attached hisspace: prints " Updading
// Histograms on file..." and writes back from hisspace each of the XXX.records records of 512
// bytes, except those that HAC could not read (record_unread); bufo reports its own failures.  With no open his_file: prints " HIS File not Opened..." and the HISNAM line with
// the his_file name; with the file open but no attached space to read the image from (HAC could
// not make the segment): " Histogramming is off (no histogram space): HIS File not updated..."
// and the HISNAM line.  Nothing is written then.  Only the his_file is written, never the
// drr_file.  When the name of the held his_file no longer names the file HAC opened (moved,
// deleted or replaced since), the image goes to the name: to the file now there, or to a new one;
// a line through mess_log says which, the HISNAM line names the file, and that file is held from
// then on.  When the name can be opened neither way, a line says the file is NOT updated, the
// HISNAM line follows and nothing is written.
void hup();

