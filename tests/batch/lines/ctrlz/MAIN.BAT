@echo off
echo before>OUT.TXT
call SUB.BAT
echo after>>OUT.TXT

echo never>>OUT.TXT
