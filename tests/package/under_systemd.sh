#!/usr/bin/env bash
# Runs the installed chat-server.service under systemd: boots systemd in a
# throw-away container over this machine's root (container.sh), starts the
# service there, and checks that its process carries the unit's sandbox and
# that it serves / and chats over /ws (serve_installed.py --running). Then
# puts it behind nginx with TLS as the README says, with the package's
# example site as it stands, and chats through that (--through-nginx).
#   tests/package/under_systemd.sh MARKER
# MARKER as for serve_installed.py. Needs root and the package installed.
# Exit status 77 when this machine cannot boot systemd in a container.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/container.sh"
marker=$1

boot_container

service_report() { unit_report chat-server.service; }
if ! in_container systemctl start chat-server.service; then
    service_report
    exit 1
fi
check_sandboxed chat-server.service || { service_report; exit 1; }

if ! in_container /usr/bin/python3 - --running "$marker" <"$here/serve_installed.py"; then
    service_report
    exit 1
fi

# The README's commands for nginx in front. nginx and ssl-cert are installed
# on this machine, whose root the container's is; Debian's self-signed
# certificate is made where the machine's install left it out. The
# container's nginx is not running yet, so it is started, not reloaded.
nginx_report() { unit_report nginx.service; }
in_container sh -c 'test -e /etc/ssl/private/ssl-cert-snakeoil.key || make-ssl-cert generate-default-snakeoil' ||
    exit 1
in_container cp /usr/share/doc/chat-server/examples/chat-server.conf /etc/nginx/sites-enabled/ || exit 1
if ! in_container systemctl restart nginx.service; then
    nginx_report
    exit 1
fi
if ! in_container /usr/bin/python3 - --through-nginx "$marker" <"$here/serve_installed.py"; then
    nginx_report
    service_report
    exit 1
fi
