#!/bin/sh
# tools/git-hooks/commit-msg, run by git itself on sample commits in a
# repository made for the test in a temporary folder and removed after it.
# Usage: commit_msg_test.sh HOOKS_FOLDER
set -eu

hooks=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/commit-msg-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir "$tmp/repo"
cd "$tmp/repo"
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE
export GIT_CONFIG_NOSYSTEM=1 HOME="$tmp" # no one's own git settings
git init -q -b main .
git config user.name 'Hook Test'
git config user.email 'hook@test.invalid'
git config core.hooksPath "$hooks"

failures=0
n=0

# lines FILE COUNT: appends COUNT new lines to FILE.
lines() {
  i=0
  while [ "$i" -lt "$2" ]; do
    n=$((n + 1))
    echo "line $n" >>"$1"
    i=$((i + 1))
  done
}

# expect accepted|refused WHAT MESSAGE-LINE... [-- GIT-COMMIT-OPTION...]:
# commits what is staged with that message.
expect() {
  want=$1 what=$2
  shift 2
  : >"$tmp/msg"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    printf '%s\n' "$1" >>"$tmp/msg"
    shift
  done
  [ $# -eq 0 ] || shift
  if git commit -q "$@" -F "$tmp/msg" >"$tmp/out" 2>&1; then got=accepted; else got=refused; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: $got, want $want" >&2
    sed 's/^/  | /' "$tmp/out" >&2
    failures=$((failures + 1))
  fi
  git reset -q --hard
}

s72='Subject of exactly seventy-two characters, which is the longest one here'
s73="$s72."
s72u='Subject of exactly seventy-two characters in UTF-8: café, naïve, façades' # 75 bytes

lines a.txt 1 && git add a.txt
expect accepted 'small first commit' 'First commit, on a branch with no commit yet'

lines a.txt 3 && git add a.txt
expect accepted 'subject of 72 characters' "$s72"
lines a.txt 3 && git add a.txt
expect refused 'subject of 73 characters' "$s73"
lines a.txt 3 && git add a.txt
expect accepted 'subject of 72 characters in 75 bytes' "$s72u"
lines a.txt 3 && git add a.txt
expect refused 'no empty line after the subject' 'Subject' 'Body straight below it'

lines a.txt 20 && git add a.txt
expect accepted '20 lines, no body' 'Twenty changed lines'
lines a.txt 21 && git add a.txt
expect refused '21 lines, no body' 'Twenty-one changed lines'
lines a.txt 21 && git add a.txt
expect accepted '21 lines with a body' 'Twenty-one changed lines' '' 'Why they change.'
lines a.txt 21 && git add a.txt
expect refused '21 lines, below the subject only a comment and a trailer' 'Twenty-one changed lines' '' \
  '# Please enter the commit message' 'Signed-off-by: Hook Test <hook@test.invalid>'

lines b.txt 1 && lines c.txt 1 && git add b.txt c.txt
expect accepted '2 files, no body' 'Two new files'
lines d.txt 1 && lines e.txt 1 && lines f.txt 1 && git add d.txt e.txt f.txt
expect refused '3 files, no body' 'Three new files'

lines a.txt 30 # not staged: commit -a puts it in the index that the hook sees
expect refused '30 lines by commit -a, no body' 'Thirty lines through commit -a' -- -a

lines a.txt 30 && git add a.txt
expect accepted 'fixup! commit, long and without a body' "fixup! $s73"
lines a.txt 30 && git add a.txt
expect accepted 'squash! commit, long and without a body' "squash! $s73"

git checkout -q -b side
lines g.txt 30 && lines h.txt 1 && lines i.txt 1 && git add g.txt h.txt i.txt
expect accepted 'side branch commit with a body' 'Three files on a side branch' '' 'Why.'
git checkout -q main
lines a.txt 1 && git add a.txt
expect accepted 'one line on main' 'One more line on main'
if ! git merge -q --no-ff -m "Merge branch 'side' into main, with a subject longer than seventy-two" side \
  >"$tmp/out" 2>&1; then
  echo "FAIL: merge of 32 lines in 3 files, long subject, no body: refused, want accepted" >&2
  sed 's/^/  | /' "$tmp/out" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "commit-msg: every case as expected"
