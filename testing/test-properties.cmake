# What the slow end-to-end tests cost and share, set on the discovered tests
# by name: ctest includes this file after the test lists that
# gtest_discover_tests made (CMakeLists.txt). Each rule names the tests it
# matches, their cost (the seconds one took on a 2-core machine: until ctest
# has timings of its own, it starts the dearest first), the labels they get
# beside "e2e", and the resource locks they hold, which keep two real nginx
# builds, or two Debian machines, from sharing the two cores.
#
#   slow         more than about half a minute
#   nginx-build  builds the real nginx source
#   debian       a fresh Debian 12 machine (testing/debian-root.sh)
#   browser      chromium looks at the served page
#   fleet        SSH hosts and Ansible (testing/fleet.sh)

# brinkvale_e2e_rule(PATTERN COST LABELS LABEL... [LOCKS LOCK...])
function(brinkvale_e2e_rule pattern cost)
  cmake_parse_arguments(PARSE_ARGV 2 rule "" "" "LABELS;LOCKS")
  foreach(test IN LISTS brinkvale_e2e_tests)
    if(test MATCHES "${pattern}")
      set_tests_properties("${test}" PROPERTIES COST "${cost}" LABELS "e2e;${rule_LABELS}"
        RESOURCE_LOCK "${rule_LOCKS}")
    endif()
  endforeach()
endfunction()

brinkvale_e2e_rule("^DebianMachineE2E\\.InstallsForRealThenSkipsAndServesThePage$" 300
  LABELS slow debian nginx-build browser LOCKS debian-machine nginx-build)
brinkvale_e2e_rule("^DebianMachineE2E\\.SignedReleaseInstallsVerifiedThenSkips$" 300
  LABELS slow debian nginx-build LOCKS debian-machine nginx-build)
brinkvale_e2e_rule("^DebianMachineE2E\\.(LostPackageStopsAtDependencies|NoCaCertificatesSaysWhatIsMissing)$" 60
  LABELS slow debian LOCKS debian-machine)
brinkvale_e2e_rule("^NginxInstallE2E\\.RealBuildServesThePage$" 200
  LABELS slow nginx-build browser LOCKS nginx-build)
brinkvale_e2e_rule("^(FleetE2E|BatchSizes/FleetStopE2E|CloudInitUserDataE2E)\\." 60 LABELS slow fleet)
