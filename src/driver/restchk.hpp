// Restore of check files: a run starts from the job files of an earlier run
// (the chk option of the file card) by copying them under its own job name,
// from the files themselves or from their compressed archive <stem>.tgz.
#pragma once

#include <string_view>

namespace zam {

// Copies <stem>.coord, .control, .basis, .hess, .mos, .mob, .sym, .grad,
// .deriv and .zmat, those that exist, to <jobname>.<ext>, reporting on the
// output unit. When <stem>.coord is missing, the check files are taken from
// the archive <stem>.tgz instead (its members named <stem>.<ext> as stored,
// a leading "./" or "/" aside), unpacked into a private directory of the
// scratch directory that is removed afterwards. Nothing to restore is
// reported and the run goes on.
//
// The program copies every file itself (no shell sees a name); each copy is
// written beside its target and all are renamed into place only once every
// one of them has been written, so a failure leaves the job's files as they
// were. A file that exists but cannot be copied, an archive that cannot be
// unpacked and an archive member that is not a regular file are fatal. A
// check file that is already the job's own file (the stem is the job name)
// is left alone.
void restchk(std::string_view stem);

} // namespace zam
