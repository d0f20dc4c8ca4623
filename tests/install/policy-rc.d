#!/bin/sh
# The install test's policy: every action a maintainer script asks of the
# service manager is allowed, and recorded so the test can print it.
echo "policy-rc.d: $2 $1 allowed" >>/var/log/service-actions.log
exit 0
