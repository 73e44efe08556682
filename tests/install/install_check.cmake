# Installs the build into a prefix of its own and runs the installed zam,
# from a directory outside the build, on a deck that needs the basis-set
# library and a core potential, with no ZAM_* variable set: it must find its
# root from its own location (beside bin/ it finds no root marker, so a run
# that did not would stop) and give the build tree's energy. The same for
# pop=chelp, which runs the installed grid program from the root's UTILS.
#
# -DBUILD=<build tree> -DWORK=<test directory, emptied first>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix with space")
file(MAKE_DIRECTORY "${WORK}/tmp")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed (${status}):\n${out}\n${err}")
endif()
foreach(path bin/zam bin/zamgrid share/ZAM/zam.x share/ZAM/BASDIR/def2-svp.bas share/ZAM/UTILS/zamgrid)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "the installation has no ${path}")
  endif()
endforeach()

set(hi "geom=zam bohr\nh 0.0 0.0 0.0\ni 0.0 0.0 3.05\n\nbasi=def2-svp\nscf\nstop\n")
set(water "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\nbasi=sto-3g\nscf\npop=chelp\nstop\n")

# Runs <program> on the deck <job>.inp in <dir> with no ZAM_* variable and
# the scratch under the test's directory; sets <var> to the end line.
function(run_deck program dir job deck var)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/${job}.inp" "${deck}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ZAM_ROOT --unset=ZAM_BASDIR --unset=ZAM_SCRDIR
                          "TMPDIR=${WORK}/tmp" "${program}" ${job}
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed (${status}):\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

run_deck("${prefix}/bin/zam" "${WORK}/installed" hi "${hi}" installed)
run_deck("${BUILD}/bin/zam" "${WORK}/tree" hi "${hi}" tree)
# psi4 1.3.2 gives -297.2314931652 on the same basis and core potential
# (tests/driver/data/ecp_psi4_energies.txt).
if(NOT installed MATCHES "RHF energy -297\\.23149316[0-9] Eh JOB FINISHED$")
  message(FATAL_ERROR "the installed zam ended: ${installed}")
endif()
string(REGEX REPLACE "^[^ ]+" "" installed_energy "${installed}")
string(REGEX REPLACE "^[^ ]+" "" tree_energy "${tree}")
if(NOT installed_energy STREQUAL tree_energy)
  message(FATAL_ERROR "installed: ${installed}\nbuild tree: ${tree}")
endif()

run_deck("${prefix}/bin/zam" "${WORK}/chelp" w "${water}" chelp)
file(READ "${WORK}/chelp/w.out" report)
if(NOT EXISTS "${WORK}/chelp/w.chelp" OR report MATCHES "zamgrid executable not found")
  message(FATAL_ERROR "pop=chelp of the installed zam found no grid program:\n${report}")
endif()
file(REMOVE_RECURSE "${WORK}")
