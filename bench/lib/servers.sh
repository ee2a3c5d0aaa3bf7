# The servers of a sitting, one at a time, each fresh for each run (no
# history, no warm caches from the run before) and each in a temporary
# working directory holding a copy of templates/.
#
#   chat   build-bench/chat-server (its port is fixed: 3000)
#   floor  build-bench/floor on 3000
#   node   the Node peer on 3000
#   nginx  Debian's nginx serving templates/index.html at / on 8080
#
# start_server KIND sets SERVER_PID, SERVER_PORT and SERVER_DIR;
# stop_server ends it and removes the directory.

server_title() {
    case $1 in
        chat) echo "chat-server" ;;
        floor) echo "epoll floor" ;;
        node) echo "Node ws peer" ;;
        nginx) echo "nginx" ;;
    esac
}

start_server() {
    local kind=$1
    SERVER_DIR=$(mktemp -d /tmp/bench-server.XXXXXX)
    chmod 755 "$SERVER_DIR"
    cp -r "$TEMPLATES" "$SERVER_DIR/templates"
    SERVER_PORT=3000
    case $kind in
        chat) (cd "$SERVER_DIR" && exec "$CHAT_SERVER") 2>"$SERVER_DIR/server.log" & ;;
        floor) "$FLOOR" "$SERVER_PORT" 2>"$SERVER_DIR/server.log" & ;;
        node) (cd "$SERVER_DIR" && exec node "$NODE_PEER/server.js" "$SERVER_PORT") 2>"$SERVER_DIR/server.log" & ;;
        nginx)
            SERVER_PORT=8080
            write_nginx_config "$SERVER_DIR"
            nginx -p "$SERVER_DIR" -c "$SERVER_DIR/nginx.conf" 2>"$SERVER_DIR/server.log" &
            ;;
        *) echo "unknown server: $kind" >&2; return 1 ;;
    esac
    SERVER_PID=$!
    wait_listening "$SERVER_PORT" || { tail -5 "$SERVER_DIR/server.log" >&2; stop_server; return 1; }
}

stop_server() {
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    rm -rf "$SERVER_DIR"
}

wait_listening() {
    local port=$1
    for _ in $(seq 100); do
        kill -0 "$SERVER_PID" 2>/dev/null || return 1
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    return 1
}

# The page at /, as the chat server serves it; no access log (the chat
# server keeps none either); as many workers as cores.
write_nginx_config() {
    local dir=$1
    cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    server {
        listen 127.0.0.1:8080;
        root $dir/templates;
        location = / { try_files /index.html =404; }
    }
}
CONF
}

# Resident memory of a process, in KiB.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# The resident memory once it has stopped changing (or after 8 s).
settled_rss_kb() {
    local pid=$1 last now
    last=$(rss_kb "$pid")
    for _ in $(seq 16); do
        sleep 0.5
        now=$(rss_kb "$pid")
        [ "$now" = "$last" ] && break
        last=$now
    done
    echo "$last"
}
