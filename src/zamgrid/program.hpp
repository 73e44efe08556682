// The program entry of zamgrid: the job's molecule, the options and
// commands of the command line and of standard input, and the command loop.
#pragma once

namespace zamgrid {

// Exit status: 0 when every executed command delivered its result (a file
// written or current, a point printed); 2 when one delivered nothing; 1 for
// the usage message, an unreadable molecule and fatal errors.
int zamgrid_main(int argc, char** argv);

} // namespace zamgrid
