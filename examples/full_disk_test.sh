#!/bin/sh
# full_disk_test.sh <grab> <camera>
#
# The examples' files on a disk that fails them: a full disk (links to
# /dev/full) and a folder that is gone. Each run answers non-zero and says
# what it could not write; nothing is left beside the files.
grab=$1
camera=$2
status=0
fail() {
  echo "$*" >&2
  status=1
}

ln -s /dev/full full.tif
env -u QUON_SIM_CONFIG "$grab" -n 5 -r 4 -o full.tif >grab.out 2>&1 && fail "grab answered 0 with its picture on a full disk"
grep -q "grab: could not write full.tif" grab.out || fail "grab did not say what it could not write: $(cat grab.out)"
env -u QUON_SIM_CONFIG "$grab" -n 5 -r 4 -o gone/grab.tif >grab.out 2>&1 && fail "grab answered 0 with its picture in a folder that is gone"
[ -e gone ] && fail "grab made the folder that was gone"

# Under a plain `ulimit -f` (SIGXFSZ at its default, as a user's shell leaves
# it): a picture of 4096 x 4096 bytes that would pass a limit of 12 MB (the
# simulated board's own files stay below it) is refused with its code, and
# grab ends with 1 after its report instead of being ended by the signal.
prlimit --fsize=12288000 env -u QUON_SIM_CONFIG --default-signal=XFSZ "$grab" -n 5 -x 4096 -y 4096 -o big.tif >grab.out 2>&1
code=$?
[ "$code" -eq 1 ] || fail "grab under a file-size limit ended with $code (153: by SIGXFSZ): $(cat grab.out)"
grep -q "grab: could not write big.tif: IoWriteTiff answered -10000009" grab.out ||
  fail "grab did not say what it could not write under the limit: $(cat grab.out)"
grep -q "acquired 5 of 5 frames" grab.out || fail "grab gave no report under the limit: $(cat grab.out)"
rm -f big.tif

ln -s /dev/full camera-board.xml
ln -s /dev/full camera-parameters.txt
"$camera" -n 5 -x 256 -y 64 -f 200 -o camera.tif >camera.out 2>&1 && fail "camera answered 0 with its set-up on a full disk"
grep -q "board configuration not saved: -1006" camera.out || fail "camera: $(cat camera.out)"
grep -q "camera parameters not saved: -1999" camera.out || fail "camera: $(cat camera.out)"

# The saves write beside their files, in hidden files that go again.
extra=$(ls -A | grep '^\.')
[ -z "$extra" ] || fail "left behind: $extra"
exit "$status"
