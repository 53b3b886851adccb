// hup.h - writing the histogram image back to the his_file (HUP, and the first step of ENDH).
#pragma once

// With a his_file open and the image inside the attached hisspace: prints " Updading
// Histograms on file..." and writes XXX.records records of 512 bytes from hisspace to the
// his_file (bufo reports its own failures).  With no open his_file (or no attached space to
// read the image from): prints " HIS File not Opened..." and the HISNAM line with the
// his_file name; nothing is written.  Only the his_file is written, never the drr_file.
void hup();
