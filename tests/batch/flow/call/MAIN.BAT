@echo off
echo before>OUT.TXT
call CALLED.BAT one two
echo after>>OUT.TXT
call CALLED.BAT three
echo end>>OUT.TXT
