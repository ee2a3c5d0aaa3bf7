# The plots of a sitting, from the data files bench/lib/report.awk writes;
# `fanout` and `memory` are their numbers of rows (a plot without rows is
# not drawn):
#   gnuplot -e "dir='RESULTS_DIR'; fanout=2; memory=4" bench/lib/plots.gp
set terminal pngcairo size 800,500 noenhanced font ",10"
set datafile missing "?"
set key top left
set grid
set xlabel "clients"
set logscale y

if (fanout > 0) {
    set output dir."/fanout_dps.png"
    set title "Fan-out, one sender, 16 messages in flight: deliveries per second"
    set ylabel "deliveries/s"
    plot dir."/fanout.dat" using 1:2 with linespoints lw 2 title "chat-server", \
         ""                using 1:3 with linespoints lw 2 title "Node ws peer", \
         ""                using 1:4 with linespoints lw 2 title "epoll floor"

    set output dir."/fanout_p99.png"
    set title "Fan-out: 99th percentile delivery latency"
    set ylabel "p99 latency, ms"
    plot dir."/fanout.dat" using 1:5 with linespoints lw 2 title "chat-server", \
         ""                using 1:6 with linespoints lw 2 title "Node ws peer", \
         ""                using 1:7 with linespoints lw 2 title "epoll floor"
}

if (memory > 0) {
    set output dir."/memory.png"
    set title "Resident memory per idle client"
    set ylabel "bytes per client"
    set logscale x
    plot dir."/memory.dat" using 1:2 with linespoints lw 2 title "chat-server", \
         ""                using 1:3 with linespoints lw 2 title "Node ws peer", \
         ""                using 1:4 with linespoints lw 2 title "epoll floor"
}
