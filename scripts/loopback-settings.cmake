# The settings of every build that tests run against: the maker's site, the VirusTotal site and the
# network probe on loopback, so nothing a test does can reach beyond the machine.
set(DQ_MAKER_SITE "http://127.0.0.1:18473" CACHE STRING "")
set(DQ_PROBE_ADDRESS "127.0.0.1" CACHE STRING "")
set(DQ_PROBE_ADDRESS6 "::1" CACHE STRING "")
set(DQ_VIRUSTOTAL_SITE "http://127.0.0.1:18474" CACHE STRING "")
