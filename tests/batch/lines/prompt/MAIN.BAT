echo one
prompt $n$g
echo two
PROMPT [$p]$_$q$$$l$b$g$x
echo three
set PROMPT=$P$G
echo four
prompt
md SUB
cd SUB
echo five
cd ..
@echo off
prompt=$N:
echo on
echo six
