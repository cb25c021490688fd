@echo off
echo main>MAIN.TXT
call SUB.BAT
echo back>>MAIN.TXT
goto missing
echo never>>MAIN.TXT
