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

ln -s /dev/full camera-board.xml
ln -s /dev/full camera-parameters.txt
"$camera" -n 5 -x 256 -y 64 -f 200 -o camera.tif >camera.out 2>&1 && fail "camera answered 0 with its set-up on a full disk"
grep -q "board configuration not saved: -1006" camera.out || fail "camera: $(cat camera.out)"
grep -q "camera parameters not saved: -1999" camera.out || fail "camera: $(cat camera.out)"

# The saves write beside their files, in hidden files that go again.
extra=$(ls -A | grep '^\.')
[ -z "$extra" ] || fail "left behind: $extra"
exit "$status"
