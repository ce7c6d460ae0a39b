# What the slow end-to-end tests cost and share, set on the discovered tests
# by name: ctest includes this file after the test lists that
# gtest_discover_tests made (CMakeLists.txt). Each rule names the tests it
# matches, their cost (until ctest has timings of its own, it starts the
# dearest first; a later rule overrides an earlier one), the labels they get
# beside "e2e", and the resource locks they hold, which keep two real nginx
# builds, or two Debian machines, from sharing the two cores.
#
# The costs are the seconds the tests took in a fresh clone's scripts/test
# (ctest -j2, so each shared the two cores with another test) on the 2-core
# development machine with nothing else running, on 18 December 2026; each
# rule's figures are beside it, and its cost is its dearest test's. Measure
# again when a rule's tests change much: only the order matters, but a test
# that became short and still starts first keeps a core from the long ones.
#
#   slow         more than about half a minute (the sandbox cases that install
#                many times over, too)
#   nginx-build  builds the real nginx source
#   debian       a fresh Debian 12 machine (testing/debian-root.sh)
#   browser      chromium looks at the served page
#   fleet        SSH hosts and Ansible (testing/fleet.sh)

#
# A rule that matches no test stops ctest, before it runs any test, with the
# rule in the message: a renamed test would otherwise lose its lock silently.
# The tests are known only once the test binary is built and listed, so the
# configure step cannot tell; the build checks it too, right after it lists
# them (CMakeLists.txt runs this file with -P, stubbing what only ctest has).
# With no e2e test listed at all (the binary is not built), ctest's own
# "NOT_BUILT" test says so and the rules are not checked.

# Run by the build: the e2e tests as gtest_discover_tests listed them, and
# ctest's commands, which cmake -P lacks, doing nothing.
if(DEFINED BRINKVALE_E2E_TEST_LIST)
  function(add_test)
  endfunction()
  function(set_tests_properties)
  endfunction()
  include("${BRINKVALE_E2E_TEST_LIST}")
endif()

# brinkvale_e2e_rule(PATTERN COST LABELS LABEL... [LOCKS LOCK...])
function(brinkvale_e2e_rule pattern cost)
  cmake_parse_arguments(PARSE_ARGV 2 rule "" "" "LABELS;LOCKS")
  set(matched FALSE)
  foreach(test IN LISTS brinkvale_e2e_tests)
    if(test MATCHES "${pattern}")
      set(matched TRUE)
      set_tests_properties("${test}" PROPERTIES COST "${cost}" LABELS "e2e;${rule_LABELS}"
        RESOURCE_LOCK "${rule_LOCKS}")
    endif()
  endforeach()
  if(NOT matched AND brinkvale_e2e_tests)
    message(FATAL_ERROR "testing/test-properties.cmake: the rule \"${pattern}\" matches no e2e test: "
      "a test it was written for is renamed or gone; make the rule name it again (its labels and locks apply "
      "to no test until then)")
  endif()
endfunction()

# 104 s.
brinkvale_e2e_rule("^DebianMachineE2E\\.InstallsForRealThenSkipsAndServesThePage$" 104
  LABELS slow debian nginx-build browser LOCKS debian-machine nginx-build)
# 104 s.
brinkvale_e2e_rule("^DebianMachineE2E\\.SignedReleaseInstallsVerifiedThenSkips$" 104
  LABELS slow debian nginx-build LOCKS debian-machine nginx-build)
# 11 s (lost package), 6 s (no CA certificates).
brinkvale_e2e_rule("^DebianMachineE2E\\.(LostPackageStopsAtDependencies|NoCaCertificatesSaysWhatIsMissing)$" 11
  LABELS slow debian LOCKS debian-machine)
# 82 s.
brinkvale_e2e_rule("^NginxInstallE2E\\.RealBuildServesThePage$" 82
  LABELS slow nginx-build browser LOCKS nginx-build)
# 15 s (tampered release), 9 s (process boundary).
brinkvale_e2e_rule("^(NginxInstallSandboxE2E\\.TamperedReleaseIsRefusedAndNothingIsPlaced|ProcessBoundaryE2E\\..*)$" 15
  LABELS slow)
# FleetE2E: 60 s (failed host), 55 (failures within the share), 39 (no key),
# 34 (check), 25 (failed canary); FleetStopE2E 43 and 35;
# CloudInitUserDataE2E 7; RefusalE2E 7 to 29 (tampered executable 29).
brinkvale_e2e_rule("^(FleetE2E|BatchSizes/FleetStopE2E|CloudInitUserDataE2E|Releases/RefusalE2E)\\." 60 LABELS slow fleet)
# 104 s.
brinkvale_e2e_rule("^FleetE2E\\.GroupSettingCheckModeAndSudoUser$" 104 LABELS slow fleet)
# 117 s.
brinkvale_e2e_rule("^FleetE2E\\.RollsOutCanaryThenWaveThenFindsEverythingInstalled$" 117 LABELS slow fleet)
# 29 s.
brinkvale_e2e_rule("^CrashSweepE2E\\.KilledAtEachRenameAndCommandThenRunAgainEndsAsACleanInstall$" 29 LABELS slow)
# 8 s (interrupted make install), 7 s (disk full), 3 s (umask zero), 3 s (two at once).
brinkvale_e2e_rule("^CrashSweepE2E\\.(InterruptedMakeInstall|DiskFullUnderEachInstallParent|TwoInstallsAtOnce|UmaskZeroInstall)" 8
  LABELS slow)
