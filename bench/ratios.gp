# The window's received-to-bare ratio of each load, log off and on, as
# grouped bars; bench/run.sh passes data, out and subtitle.
set terminal svg size 900,420 font "sans,12" background "white"
set output out
set title "Received by the window / by a bare recvfrom loop, by load\n{/*0.8 ".subtitle."}"
set datafile separator "\t"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set yrange [0:1.4]
set ytics 0.2
set grid ytics
set xtics rotate by -20 scale 0 font ",10"
set key top center horizontal
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb "#555555"
plot data using 2:xtic(1) title columnheader(2) lc rgb "#4477aa", \
     '' using 3 title columnheader(3) lc rgb "#ee7733"
