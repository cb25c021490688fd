@echo off
goto cleanup_temp
echo skipped>>OUT.TXT
:cleanup_logs
echo logs>>OUT.TXT
goto endless_loop
:cleanup_temp
echo temp>>OUT.TXT
:endless_x
echo end>>OUT.TXT
